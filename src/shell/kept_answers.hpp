#pragma once
// Answers kept for a page that was not there to take them (its socket closed, the page loaded
// again), until the next page of the same tab or window takes them: at most `most` of them and
// `bytes` in all (the oldest give way; one larger than that is never kept), each for `time`.
// An answer is any text with a `size()` in bytes (a string, blocks of text). Header only: the
// window's module keeps some too. Not locked: its owner says who may touch it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace quarn::shell {

template <class Answer>
class KeptAnswers {
public:
    using clock = std::chrono::steady_clock;
    using Text = std::shared_ptr<const Answer>;
    struct Bounds {
        std::size_t most = 32;
        std::size_t bytes = 8u << 20;
        std::chrono::milliseconds time{std::chrono::minutes(10)};
    };

    KeptAnswers() = default;
    explicit KeptAnswers(Bounds bounds) : bounds_(bounds) {}

    // Whether an answer of `size` bytes could be kept at all.
    bool fits(std::size_t size) const { return size <= bounds_.bytes && bounds_.most > 0; }

    void keep(Text text, clock::time_point now) {
        expire(now);
        if (!text || !fits(text->size())) return;
        bytes_ += text->size();
        kept_.push_back({std::move(text), now});
        while (kept_.size() > bounds_.most || bytes_ > bounds_.bytes) drop_oldest();
    }

    // What is kept, oldest first; nothing is kept after.
    std::vector<Text> take(clock::time_point now) {
        expire(now);
        std::vector<Text> out;
        for (auto& k : kept_) out.push_back(std::move(k.text));
        kept_.clear();
        bytes_ = 0;
        return out;
    }

    // What is kept, oldest first, left kept.
    std::vector<Text> look(clock::time_point now) {
        expire(now);
        std::vector<Text> out;
        for (const auto& k : kept_) out.push_back(k.text);
        return out;
    }

    bool empty(clock::time_point now) {
        expire(now);
        return kept_.empty();
    }

private:
    struct Kept {
        Text text;
        clock::time_point at;
    };
    void expire(clock::time_point now) {
        while (!kept_.empty() && now - kept_.front().at > bounds_.time) drop_oldest();
    }
    void drop_oldest() {
        bytes_ -= kept_.front().text->size();
        kept_.pop_front();
    }

    Bounds bounds_;
    std::deque<Kept> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace quarn::shell
