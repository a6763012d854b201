#pragma once
// An application handle for tests that keeps every event it is given, with a job handle over it
// for the long work under test.

#include <mutex>
#include <string>
#include <vector>

#include "util/app.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::test {

struct RecordedEvent {
    std::string name;
    json payload;
};

class RecordingApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    void request_exit() noexcept override {
        std::lock_guard lock(mutex_);
        ++exit_requests_;
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<json> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    Job& job() { return job_; }

    bool exit_requested() const { return exit_requests() > 0; }
    int exit_requests() const {
        std::lock_guard lock(mutex_);
        return exit_requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    int exit_requests_ = 0;
    Job job_{*this};
};

}  // namespace quarn::test
