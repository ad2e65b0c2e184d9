#pragma once
// Host states registered once at start-up and looked up by their type.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zorv {

class StateRegistry {
public:
    // A type is registered once; a second registration keeps the first value.
    template <class T> void manage(std::unique_ptr<T> value)
    {
        m_states.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
    template <class T> T* find() const
    {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace zorv
