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

HostHealth::Host& HostHealth::host(std::string_view name) {
    auto it = hosts_.find(name);
    if (it == hosts_.end()) it = hosts_.emplace(std::string(name), Host{}).first;
    return it->second;
}

std::shared_ptr<http::RateGroup> HostHealth::group(std::string_view name) {
    std::lock_guard lock(mutex_);
    return host(name).group;
}

HostHealth::Stall HostHealth::stalled(std::string_view name, const Job* job) {
    const Stall stall = [&] {
        std::lock_guard lock(mutex_);
        Host& h = host(name);
        if (h.group->abandoned()) return Stall::again;
        if (http::RateGroup::clock::now() - h.group->last_alive() >= outage_allowance()) {
            h.stalled = true;
            h.group->abandon();
            return Stall::abandoned;
        }
        return std::exchange(h.stalled, true) ? Stall::again : Stall::first;
    }();
    if (job && stall == Stall::first)
        job->log(Level::warn, std::string(name) + " 没有及时送来数据，本次任务之后先向其他地址下载");
    if (job && stall == Stall::abandoned)
        job->log(Level::warn, std::string(name) + " 长时间没有送来数据，本次任务不再向它下载");
    return stall;
}

bool HostHealth::is_stalled(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(name);
    return it != hosts_.end() && it->second.stalled;
}

bool HostHealth::is_abandoned(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(name);
    return it != hosts_.end() && it->second.group->abandoned();
}

std::vector<std::string> HostHealth::order(std::vector<std::string> urls) const {
    std::erase_if(urls, [&](const std::string& url) { return is_abandoned(host_of(url)); });
    std::stable_partition(urls.begin(), urls.end(), [&](const std::string& url) { return !is_stalled(host_of(url)); });
    return urls;
}

void HostHealth::failed_try(const Job& job, std::string_view file, const std::string& cause) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::ranges::find(causes_, cause, &std::pair<std::string, std::size_t>::first);
        if (it != causes_.end()) {
            ++it->second;
            return;
        }
        causes_.emplace_back(cause, 0);
    }
    job.log(Level::warn, std::string(file) + "：" + cause);
}

void HostHealth::summarise(const Job& job) {
    std::vector<std::pair<std::string, std::size_t>> causes;
    {
        std::lock_guard lock(mutex_);
        causes.swap(causes_);
    }
    for (const auto& [cause, more] : causes)
        if (more > 0) job.log(Level::warn, "另有 " + std::to_string(more) + " 次尝试同样失败：" + cause);
}

}  // namespace quarn
