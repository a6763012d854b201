#pragma once
// The backend behind every front door: names are matched against the command table,
// synchronous commands run in delivery order on one serial worker, asynchronous ones each
// as a task of their own.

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
    SerialQueue serial_;
};

std::unique_ptr<shell::Backend> make_backend(App& app);

}  // namespace quarn::lib
