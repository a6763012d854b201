#include "lib/dispatcher.hpp"

#include "lib/dispatch.hpp"
#include "updater/install.hpp"

namespace quarn::lib {

void Dispatcher::invoke(std::string command, std::optional<json> payload, shell::ReplyFn done) {
    const CommandRow* row = find_command(command);
    if (!row) {
        done(std::unexpected(not_found_text(command)));
        return;
    }
    // What a synchronous call touches is read before its arguments go to the call.
    std::vector<std::string> touches;
    if (row->mode == Mode::Sync && row->touches) touches = row->touches(payload ? &*payload : nullptr);
    auto job = [row, &app = app_, payload = std::move(payload), done = std::move(done)] {
        done(run_command(*row, app, payload ? &*payload : nullptr));
    };
    if (row->mode == Mode::Sync) lanes_.post(std::move(touches), std::move(job));
    else spawn(std::move(job));
}

void Dispatcher::shutdown() noexcept { stop_services(); }

std::unique_ptr<shell::Backend> make_backend(App& app) {
    connect_modules();
    // The staging files of an update killed part way go at the next start.
    updater::sweep_update_leftovers();
    return std::make_unique<Dispatcher>(app);
}

}  // namespace quarn::lib
