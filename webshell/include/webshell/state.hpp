// Managed state: one value per type, registered once, handed back by type on every thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "webshell/app_handle.hpp"

namespace webshell {

namespace detail {
bool manage_erased(AppCore& core, std::type_index type, const std::string& name, std::shared_ptr<void> value);
std::shared_ptr<void> state_erased(AppCore& core, std::type_index type, std::string_view name);
std::string type_name(const std::type_info& info);
}  // namespace detail

// Stores `value` once for its type; false (and a diagnostic) when that type is already there.
template <class T>
bool app_manage(const App& app, T value) {
    return detail::manage_erased(app.core(), typeid(T), detail::type_name(typeid(T)),
                                 std::make_shared<T>(std::move(value)));
}

// The same for state that cannot be moved (locks, atomics): built in place from `args`.
template <class T, class... Args>
bool app_manage_emplace(const App& app, Args&&... args) {
    return detail::manage_erased(app.core(), typeid(T), detail::type_name(typeid(T)),
                                 std::make_shared<T>(std::forward<Args>(args)...));
}

// The value registered for T; stops the process with a diagnostic naming T when absent.
template <class T>
T& app_state(const App& app) {
    return *static_cast<T*>(detail::state_erased(app.core(), typeid(T), detail::type_name(typeid(T))).get());
}

}  // namespace webshell
