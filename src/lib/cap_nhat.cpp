#include "src/lib/cap_nhat.h"

#include "platform/process.h"
#include "src/lib/updater_component.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/verify.h"

namespace pelro {

UpdateResult<Updater> build_updater(const trellis::AppHandle& app) {
  auto* component = dynamic_cast<UpdaterComponent*>(app.component("updater"));
  if (!component) return std::unexpected(UpdateError{UpdateError::Kind::Io, "the updater component is not registered"});
  const PackageDetails& package = app.context().package;

  Updater updater;
  updater.settings = component->settings();
  updater.endpoints = updater.settings.endpoints;
  updater.current_version = package.version;
  updater.app_name = package.name;
  updater.current_args = app.args();
  updater.pre_exit_hook = [app] { app.cleanup_before_exit(); };
  updater.relaunch = true;

  if (updater.endpoints.empty())
    return std::unexpected(UpdateError{UpdateError::Kind::NoEndpoints, "Updater does not have any endpoints set."});
  auto exe = platform::executable_path();
  if (!exe) return std::unexpected(UpdateError{UpdateError::Kind::Io, exe.error()});
  if (!exe->has_parent_path() || exe->parent_path() == *exe)
    return std::unexpected(
        UpdateError{UpdateError::Kind::Io, "Failed to determine updater package extract path."});
  return updater;
}

void run_cap_nhat(trellis::PageCall call) {
  auto fail = [&call](const UpdateError& error) { call.reply.resolve("loi: " + error.text); };

  auto updater = build_updater(call.app);
  if (!updater) return fail(updater.error());
  auto pending = check_for_update(*updater);
  if (!pending) return fail(pending.error());
  if (!*pending) {
    call.reply.resolve("khong");
    return;
  }
  const PendingUpdate& update = **pending;
  auto release = download_release(update, {}, {});
  if (!release) return fail(release.error());
  if (auto verified = verify_release_signature(update, *release); !verified) return fail(verified.error());
  // Nothing has touched the disk before this point. On success the process ends here.
  fail(install_release(update, std::move(release->bytes)));
}

}  // namespace pelro
