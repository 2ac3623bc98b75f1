#pragma once

#include "Marbleth/SettingsStore.h"
#include "MarblethCore/Subscription.h"

#include <QObject>

namespace Marbleth {

// A settings store's changes as Qt signals, for views. `willChange` comes synchronously before each assignment;
// `changed` comes once the event loop runs again, when the store holds the new value, and once for a burst of
// assignments, so a view redraws once from the value it then reads.
class SettingsSignals final : public QObject {
    Q_OBJECT

public:
    template <class S>
    explicit SettingsSignals(SettingsStore<S>& store, QObject* parent = nullptr)
        : QObject(parent), subscription_(store.onWillChange([this] { noteChange(); })) {}

signals:
    void willChange();
    void changed();

private:
    void noteChange();

    bool pending_ = false;
    MarblethCore::Subscription subscription_;
};

} // namespace Marbleth
