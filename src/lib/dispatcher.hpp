#pragma once
// The backend behind every front door: names are matched against the command table;
// synchronous commands run in lanes by what they touch (in delivery order where they touch the
// same things, side by side where they do not), asynchronous ones each as a task of their own.

#include <memory>

#include "shell/backend.hpp"
#include "util/tasks.hpp"

namespace quarn::lib {

class Dispatcher final : public shell::Backend {
public:
    explicit Dispatcher(App& app) : app_(app) {}
    void invoke(std::string command, std::optional<json> payload, shell::ReplyFn done) override;
    void shutdown() noexcept override;

private:
    App& app_;
    LaneQueue lanes_;
};

std::unique_ptr<shell::Backend> make_backend(App& app);

}  // namespace quarn::lib
