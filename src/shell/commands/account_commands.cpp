/*
 * Registers the bodies of the settings, account, token and sign-in commands. Each body fetches the
 * shared Cloud state from the call, hands it to the account functions and turns the result into
 * the reply; a null reply means there is nothing to return. Saving settings does more: it also
 * updates the application's cloud addresses and may notify the open pages.
 */
#include "shell/commands/command_areas.h"

#include "account/account_changes.h"
#include "account/browser_sign_in.h"
#include "account/cloud.h"
#include "account/token_broker.h"
#include "core/thread_pool.h"
#include "shell/commands/command_support.h"
#include "shell/setup.h"

#include <cstdio>

namespace tovrenic::shell {

namespace {

using account::Cloud;

// The shared pointer keeps Cloud alive for the length of the call, and detached() copies it to
// keep it alive for work that runs later.
std::shared_ptr<Cloud> cloud_of(CommandCall& call)
{
    return call.state<Cloud>("cloud");
}

// Runs the follow-up work after the command has answered, keeping the state alive meanwhile.
std::function<void(std::function<void()>)> detached(std::shared_ptr<Cloud> cloud)
{
    return
        [cloud](std::function<void()> work) { core::worker_pool().post([cloud, work = std::move(work)] { work(); }); };
}

}

void add_account_commands(CommandBodies& bodies)
{
    bodies.add("get_settings", [](CommandCall& call) -> CommandResult {
        return account::to_json(account::snapshot_cloud_settings(*cloud_of(call)));
    });
    bodies.add("save_settings", [](CommandCall& call) -> CommandResult {
        auto cloud = cloud_of(call);
        auto wanted = call.record<account::Settings>("settings");
        // Taken before the save, because the comparison below needs the previous values to decide
        // whether an event is sent.
        auto old = account::snapshot_cloud_settings(*cloud);
        auto saved = account::save_settings(*cloud, wanted, detached(cloud));
        // From here on the stored settings are used rather than the requested ones, so addresses,
        // event and reply agree. The addresses are updated before the event goes out to the pages.
        follow_cloud_addresses(call.app(), saved.webUrl, saved.convexUrl);
        // Every open page follows, not only the one that saved: each makes its database client
        // for the new address.
        if (old != saved)
            emit_to_all(call.app())(std::string(account::kSettingsEvent), account::to_json(saved));
        return account::to_json(saved);
    });
    bodies.add("account", [](CommandCall& call) -> CommandResult {
        return account::account_payload_json(account::snapshot_account(*cloud_of(call)));
    });
    bodies.add("refresh_account", [](CommandCall& call) -> CommandResult {
        return account::account_payload_json(account::refresh_account(*cloud_of(call)));
    });
    bodies.add("cloud_token", [](CommandCall& call) -> CommandResult {
        return account::cloud_token(*cloud_of(call), call.boolean("force"));
    });
    bodies.add("set_active_tenant", [](CommandCall& call) -> CommandResult {
        // An absent orgId is passed on as an empty optional rather than refused here.
        return account::account_payload_json(account::set_active_tenant(*cloud_of(call), call.optional_text("orgId")));
    });
    bodies.add("auth_token_ready", [](CommandCall& call) -> CommandResult {
        // The window label goes along with the reply, so the account code knows which window
        // answered.
        account::auth_token_ready(*cloud_of(call), call.window_label(), call.record<account::TokenReply>("reply"));
        return nullptr;
    });
    bodies.add("sign_in", [](CommandCall& call) -> CommandResult {
        account::sign_in(*cloud_of(call));
        return nullptr;
    });
    bodies.add("cancel_sign_in", [](CommandCall& call) -> CommandResult {
        account::cancel_sign_in(*cloud_of(call));
        return nullptr;
    });
    bodies.add("sign_out", [](CommandCall& call) -> CommandResult {
        // Looks the state up with try_get, so signing out without a registered Cloud does nothing
        // and still replies null.
        if (auto cloud = call.app().state().try_get<Cloud>())
            account::sign_out_account(*cloud);
        return nullptr;
    });
}

}
