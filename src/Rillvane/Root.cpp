#include "Rillvane/Root.h"

#include <utility>

namespace Rillvane {

Root::Root(std::optional<InstanceLock> instance, System::Defaults& defaults, System::Url downloadList)
    : defaults_(defaults), settings_(Settings::defaultsKey, defaults_),
      updates_(Marbleth::Updates::Environment::standard()),
      live_(settings_, linuxParts(settings_, main_, std::move(downloadList))),
      crashNote_(Marbleth::CrashNote::Sources::standard(main_), Marbleth::CrashNote::Queues::standard()),
      actions_(live_.manager(), [this] { return settings_.folder(); }), downloadCommands_(actions_),
      appCommands_(main_), center_(handlers(downloadCommands_, appCommands_)), links_(windows_, whatsNew_),
      delegate_(AppDelegate::Services{main_, defaults_, settings_, updates_, live_, windows_, whatsNew_, crashNote_,
                                      center_, links_},
                std::move(instance)) {}

CommandCenter::Handlers Root::handlers(DownloadCommands& downloads, AppCommands& app) {
    CommandCenter::Handlers made = downloads.handlers();
    made.merge(app.handlers());
    return made;
}

} // namespace Rillvane
