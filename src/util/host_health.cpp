#include "util/host_health.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "util/failure.hpp"
#include "util/jobs.hpp"

namespace quarn {

namespace {

std::chrono::seconds outage_allowance() {
    if (const char* v = std::getenv("QUARN_OUTAGE_SECONDS")) {
        const std::string_view text(v);
        long seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size() && seconds > 0)
            return std::min(kOutageAllowance, std::chrono::seconds(seconds));
    }
    return kOutageAllowance;
}

}  // namespace

HostHealth::Host& HostHealth::entry(std::string_view name) {
    auto it = hosts_.find(name);
    if (it == hosts_.end()) it = hosts_.emplace(std::string(name), Host{std::make_shared<http::LineHost>(line_)}).first;
    return it->second;
}

std::shared_ptr<http::LineHost> HostHealth::host(std::string_view name) {
    std::lock_guard lock(mutex_);
    return entry(name).line_host;
}

void HostHealth::give_up(Host& h) {
    h.stalled = true;
    h.line_host->abandon();
}

HostHealth::Stall HostHealth::stalled(std::string_view name, const Job* job, clock::time_point now) {
    const Stall stall = [&] {
        std::lock_guard lock(mutex_);
        Host& h = entry(name);
        if (h.line_host->abandoned()) return Stall::again;
        h.line_host->stalled(now);
        if (h.line_host->silence(now) >= outage_allowance()) {
            give_up(h);
            return Stall::abandoned;
        }
        return std::exchange(h.stalled, true) ? Stall::again : Stall::first;
    }();
    if (job && stall == Stall::first)
        job->log(Level::warn, std::string(name) + " 没有及时送来数据，本次任务之后先向其他地址下载");
    if (job && stall == Stall::abandoned) job->log(Level::warn, given_up_text(name));
    return stall;
}

bool HostHealth::given_up(std::string_view name, const Job* job, clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        const auto it = hosts_.find(name);
        if (it == hosts_.end()) return false;
        Host& h = it->second;
        if (h.line_host->abandoned()) return true;
        // Only a host on which a try stalled is found silent here: one never asked is not.
        if (!h.stalled || h.line_host->silence(now) < outage_allowance()) return false;
        give_up(h);
    }
    if (job) job->log(Level::warn, given_up_text(name));
    return true;
}

bool HostHealth::asked_last(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(name);
    return it != hosts_.end() && (it->second.stalled || it->second.line_host->is_unreachable());
}

std::vector<std::string> HostHealth::order(std::vector<std::string> urls, const Job* job) {
    std::erase_if(urls, [&](const std::string& url) { return given_up(host_of(url), job); });
    std::stable_partition(urls.begin(), urls.end(), [&](const std::string& url) { return !asked_last(host_of(url)); });
    return urls;
}

bool HostHealth::first_of(const std::string& cause) {
    std::lock_guard lock(mutex_);
    return told_.insert(cause).second;
}

void TryLog::failed(std::string_view file, const std::string& cause) {
    if (job_.hosts().first_of(cause)) return job_.log(Level::warn, std::string(file) + "：" + cause);
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(counted_, cause, &std::pair<std::string, std::size_t>::first);
    if (it != counted_.end()) ++it->second;
    else counted_.emplace_back(cause, 1);
}

void TryLog::summarise() {
    std::vector<std::pair<std::string, std::size_t>> counted;
    {
        std::lock_guard lock(mutex_);
        counted.swap(counted_);
    }
    for (const auto& [cause, more] : counted)
        job_.log(Level::warn, "另有 " + std::to_string(more) + " 次尝试同样失败：" + cause);
}

}  // namespace quarn
