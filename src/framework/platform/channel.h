/*
 * One ChannelState is shared through shared_ptr: Sender pushes, Receiver pops, and each end closes
 * its side once, from its destructor or move-assignment. The queue and both flags are only touched
 * under one mutex. The condition variable wakes a waiting receiver on every push and when the
 * sending side closes.
 */
#pragma once
// A small queue from one thread to another. Dropping the sending end closes it: the
// receiver still gets every item already sent, then learns that nothing more will come.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zorv {

template <class T> class ChannelState {
public:
    // Once the receiver has closed, the item is dropped and false returned. Notifying after
    // unlocking lets the woken receiver take the lock at once.
    bool push(T item)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_receiver_alive)
                return false;
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return true;
    }

    void close_sending()
    {
        {
            std::lock_guard lock(m_mutex);
            m_sender_alive = false;
        }
        m_ready.notify_all();
    }

    // Queued items are discarded, as nothing can receive them any more.
    void close_receiving()
    {
        std::lock_guard lock(m_mutex);
        m_receiver_alive = false;
        m_items.clear();
    }

    enum class Outcome { item, closed, timed_out };

    // Waits for an item until the deadline, or without limit when there is none.
    Outcome pop(std::optional<T>& out, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        // Reports closed only when the queue is empty and the sender is gone, so items sent before
        // closing still arrive. With a deadline, timed_out means neither happened in time.
        std::unique_lock lock(m_mutex);
        auto ready = [this] { return !m_items.empty() || !m_sender_alive; };
        if (deadline) {
            if (!m_ready.wait_until(lock, *deadline, ready))
                return Outcome::timed_out;
        } else {
            m_ready.wait(lock, ready);
        }
        if (m_items.empty())
            return Outcome::closed;
        out.emplace(std::move(m_items.front()));
        m_items.pop_front();
        return Outcome::item;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_sender_alive = true;
    bool m_receiver_alive = true;
};

template <class T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender&&) noexcept = default;
    // Closes the channel this sender held before taking over the other's. The moved-from sender
    // holds no state, so its destructor does nothing.
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False once the receiver is gone, so a producer can stop working for nobody.
    bool send(T item) { return m_state && m_state->push(std::move(item)); }

private:
    // exchange leaves m_state null, so a second close, or one after a move, does nothing.
    void close()
    {
        if (auto state = std::exchange(m_state, nullptr))
            state->close_sending();
    }

    std::shared_ptr<ChannelState<T>> m_state;
};

template <class T> class Receiver {
public:
    using Outcome = typename ChannelState<T>::Outcome;

    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item; empty once the channel is closed and drained.
    std::optional<T> receive()
    {
        std::optional<T> item;
        m_state->pop(item, std::nullopt);
        return item;
    }

    // item is filled only when the outcome is item.
    Outcome receive_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& item)
    {
        return m_state->pop(item, deadline);
    }

private:
    void close()
    {
        if (auto state = std::exchange(m_state, nullptr))
            state->close_receiving();
    }

    std::shared_ptr<ChannelState<T>> m_state;
};

// Both ends share one state, which is freed once both ends are gone.
template <class T> std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<ChannelState<T>>();
    return { Sender<T>(state), Receiver<T>(state) };
}

} // namespace zorv
