/*
 * Keeps one process-wide rule, replaceable at any time, that turns an address into the addresses a
 * fetch tries; without one the address stands alone.
 */
#include "util/candidates.hpp"

#include <atomic>

namespace quarn {

namespace {

std::atomic<CandidateRule> g_rule{nullptr};

}  // namespace

void set_candidate_rule(CandidateRule rule) { g_rule.store(rule, std::memory_order_release); }

std::vector<std::string> candidate_urls(std::string_view url, DownloadSource source) {
    // The acquire load pairs with the release store in `set_candidate_rule`.
    if (const CandidateRule rule = g_rule.load(std::memory_order_acquire)) return rule(url, source);
    if (url.empty()) return {};
    return {std::string(url)};
}

}  // namespace quarn
