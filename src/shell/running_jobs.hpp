#pragma once
// The jobs still running, as the last "progress" event of each told them, so that a page that
// comes while they run (a reload, a second tab, the window's page loaded again) shows their lines
// at once instead of when each next moves. A job's line goes when its task reaches its total (as
// the page's own line does) or when the job ends ("job-end", {"job"}). Header only: the window's
// module keeps one too. Not locked: its owner says who may touch it.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace quarn::shell {

class RunningJobs {
public:
    static constexpr std::size_t kMost = 64;  // lines kept at most; the oldest goes first

    void note(std::string_view event, const json& payload) {
        if (event == "job-end") return forget(text_of(payload, "job"));
        if (event != "progress" || !payload.is_object()) return;
        const std::string job = text_of(payload, "job");
        if (job.empty()) return;
        const auto count = [&](const char* key) {
            auto it = payload.find(key);
            return it != payload.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        auto it = std::ranges::find(jobs_, job, &Line::job);
        if (count("done") >= count("total")) {
            // Another task of the job that ended leaves the line on the task it is on now.
            if (it != jobs_.end() && text_of(it->last, "task") == text_of(payload, "task")) jobs_.erase(it);
            return;
        }
        if (it != jobs_.end()) {
            it->last = payload;
            return;
        }
        if (jobs_.size() >= kMost) jobs_.erase(jobs_.begin());
        jobs_.push_back(Line{job, payload});
    }

    // The last "progress" payload of each running job, in the order the jobs began.
    std::vector<json> progress() const {
        std::vector<json> out;
        for (const auto& line : jobs_) out.push_back(line.last);
        return out;
    }

private:
    struct Line {
        std::string job;
        json last;
    };
    static std::string text_of(const json& payload, const char* key) {
        if (!payload.is_object()) return {};
        auto it = payload.find(key);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    void forget(const std::string& job) { std::erase_if(jobs_, [&](const Line& l) { return l.job == job; }); }

    std::vector<Line> jobs_;
};

}  // namespace quarn::shell
