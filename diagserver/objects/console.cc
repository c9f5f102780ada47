#include "diagserver/objects/console.h"

#include "diagserver/objects/alert_listeners.h"
#include "diagserver/console.capnp.h"
#include "diagserver/page/sentrel_page.h"
#include "diagserver/settings/sentrel_settings.h"
#include "platform/com/module_lock.h"

namespace harrowd {
namespace {

class ConsoleImpl final : public wire::SentrelConsole::Server {
 public:
  explicit ConsoleImpl(Origin origin) : origin_(origin) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ISentrelConsole}, thisCap());
  }

  kj::Promise<void> listen(ListenContext context) override {
    uint32_t cookie = 0;
    context.getResults().setHr(AlertListeners::Process().Listen(context.getParams().getSink(), origin_, &cookie));
    context.getResults().setCookie(cookie);
    return kj::READY_NOW;
  }

  kj::Promise<void> unlisten(UnlistenContext context) override {
    context.getResults().setHr(AlertListeners::Process().Unlisten(context.getParams().getCookie(), origin_));
    return kj::READY_NOW;
  }

  kj::Promise<void> getSettings(GetSettingsContext context) override {
    const SentrelSettings settings = ReadSentrelSettings();
    auto out = context.getResults().initSettings();
    out.setSeverityLevel(settings.severityLevel);
    out.setSeverityMissing(!settings.severityStored);
    out.setFilterEventList(settings.filterEventList);
    out.setDataCollectionFlag(settings.dataCollectionFlag);
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

  kj::Promise<void> putSettings(PutSettingsContext context) override {
    auto in = context.getParams().getSettings();
    const SentrelSettings settings{in.getSeverityLevel(), in.getFilterEventList().cStr(), in.getDataCollectionFlag()};
    context.getResults().setHr(WriteSentrelSettings(settings) ? com::S_OK : com::REGDB_E_WRITEREGDB);
    page::SentrelPage::Process().Touch();
    return kj::READY_NOW;
  }

 private:
  Origin origin_;
  com::ObjectLock lock_;
};

}  // namespace

void RegisterConsoleClass(com::ClassTable& classes, Origin origin) {
  classes.Register(CLSID_SentrelConsole,
                   [origin] { return com::wire::Unknown::Client(kj::heap<ConsoleImpl>(origin)); });
}

}  // namespace harrowd
