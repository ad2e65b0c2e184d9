#pragma once
// How often a page whose web process ended is loaded again: a page that keeps ending (it crashes
// the web process itself, or the machine is out of memory) must not be reloaded for ever.

#include <chrono>
#include <deque>

namespace zorv {

class RestartLimit {
public:
    using Clock = std::chrono::steady_clock;

    RestartLimit(int most, Clock::duration within)
        : m_most(most)
        , m_within(within)
    {
    }

    // Whether an end at `now` may be followed by a reload: at most `most` reloads within any
    // stretch of `within`.
    bool admit(Clock::time_point now)
    {
        while (!m_recent.empty() && now - m_recent.front() >= m_within)
            m_recent.pop_front();
        if (static_cast<int>(m_recent.size()) >= m_most)
            return false;
        m_recent.push_back(now);
        return true;
    }

    int most() const { return m_most; }
    Clock::duration within() const { return m_within; }

private:
    int m_most;
    Clock::duration m_within;
    std::deque<Clock::time_point> m_recent;
};

} // namespace zorv
