#pragma once

#include "MarblethCore/Subscription.h"

#include <functional>

namespace Marbleth {

// A value a view shows and changes but does not own: how to read it, how to write it, and how to hear of its
// changes from anywhere (the watcher gets the new value, which the owner may not hold yet).
template <class T> struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    std::function<MarblethCore::Subscription(std::function<void(const T&)>)> watch;
};

} // namespace Marbleth
