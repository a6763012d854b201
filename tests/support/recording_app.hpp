#pragma once
// An application handle for tests that keeps every event it is given, with a job handle over it
// for the long work under test. The job's transfers are on a line and record of hosts of the
// handle's own, or on one the test hands in (to share what one job learnt with another).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"
#include "util/app.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"
#include "util/line.hpp"

namespace quarn::test {

struct RecordedEvent {
    std::string name;
    json payload;
    std::chrono::steady_clock::time_point at;  // when it was sent
};

class RecordingApp final : public App {
public:
    RecordingApp() : own_(std::make_unique<http::Network>()), network_(*own_) {}
    explicit RecordingApp(http::Network& network) : network_(network) {}
    RecordingApp(const RecordingApp&) = delete;
    RecordingApp& operator=(const RecordingApp&) = delete;

    void emit(std::string_view event, const json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    }
    void request_exit() noexcept override {
        std::lock_guard lock(mutex_);
        ++exit_requests_;
    }
    bool restarts_on_exit() const noexcept override { return restarts; }
    bool restarts = true;  // false: a front door that ends without starting the program again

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
    http::Network& network() { return network_; }

    // The newest payload of `event` once one has arrived, or nothing after `timeout`.
    std::optional<json> wait_for(std::string_view event, std::chrono::milliseconds timeout = kPatience) const {
        for (auto until = std::chrono::steady_clock::now() + timeout;;) {
            if (auto seen = payloads(event); !seen.empty()) return seen.back();
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool exit_requested() const { return exit_requests() > 0; }
    int exit_requests() const {
        std::lock_guard lock(mutex_);
        return exit_requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    int exit_requests_ = 0;
    std::unique_ptr<http::Network> own_;
    http::Network& network_;
    Job job_{*this, DownloadSource::official, network_};
};

}  // namespace quarn::test
