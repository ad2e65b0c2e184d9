// The program's entry: assembles the host from its pieces, then gives the main thread to the GUI
// event loop for good.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "app.h"
#include "child_env.h"
#include "dispatch.h"
#include "media_service.h"
#include "media_wire.h"
#include "serve_media.h"
#include "setup.h"
#include "states.h"

namespace {

using namespace zorv;

// The context is built on a thread of its own with a large stack, joined at once.
AppContext build_context_on_large_stack()
{
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    struct Slot {
        std::optional<Result<AppContext>> context;
    } slot;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) noexcept -> void* {
            static_cast<Slot*>(data)->context.emplace(build_app_context());
            return nullptr;
        },
        &slot);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!slot.context || !slot.context->ok()) {
        std::fprintf(stderr, "the application context failed during its creation: %s\n",
            slot.context ? slot.context->error().message.c_str() : "no context");
        std::exit(101);
    }
    return std::move(*slot.context).value();
}

} // namespace

int main(int argc, char** argv)
{
    // The desktop's programs get the user's environment, not the variables set below for our own
    // web processes; a token inherited from elsewhere is never passed on.
    capture_start_environment({ media_wire::token_variable });
    // The web processes read the media variables when WebKit starts them, and setenv is unsafe
    // once other threads run (GLib's and WebKit's own come with the build below), so the variables
    // are set now; the service itself starts only once the application is built.
    MediaEndpoint media_endpoint = prepare_media_environment(executable_dir());

    std::vector<std::string> arguments(argv, argv + argc);
    // The states live for the whole run: the process ends with _exit below, so they are never
    // destroyed while a task, a watch thread or the media service may still use them.
    HostStates states;

    AppBuilder builder;
    builder.register_uri_scheme(media_wire::scheme,
        [&states](const SchemeRequest& request) { return serve_media_request(request, states.allowed); });
    for (const std::string& path : media_endpoint.sandbox_paths)
        builder.add_sandbox_path(path);
    builder.command_handler(
        [&states](Request& request, Host& host) { return dispatch_command(request, states, host); });
    builder.setup([&states](Application& app) { return app_setup(app, states); });

    AppContext context = build_context_on_large_stack();
    auto app = builder.build(std::move(context), std::move(arguments));
    if (!app) {
        std::fprintf(stderr, "Zorv could not start: %s\n", app.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    // No window, and so no web process, exists before the loop runs. Without the service only
    // media fails. Its socket has no name on disk, so nothing is left to remove at exit.
    auto media = MediaService::start(media_endpoint, states.allowed);
    if (!media)
        std::fprintf(stderr, "Zorv cannot play media: %s\n", media.error().message.c_str());
    app.value()->run();
    // Watch and task threads may still be running: leave without running static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}
