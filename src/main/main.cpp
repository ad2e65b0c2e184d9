// The program's entry: assembles the host from its pieces, then gives the main thread to the GUI
// event loop for good.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "app.h"
#include "dispatch.h"
#include "media_service.h"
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
    std::vector<std::string> arguments(argv, argv + argc);

    // The states live for the whole run: the process ends with _exit below, so they are never
    // destroyed while a task or a watch thread may still use them.
    HostStates states;

    // The media service needs `Allowed` and must set its environment before any web process starts.
    // Without the service only media fails.
    auto media = start_media_service(executable_dir(), states.allowed);
    if (!media)
        std::fprintf(stderr, "Zorv cannot play media: %s\n", media.error().message.c_str());

    AppBuilder builder;
    builder.register_uri_scheme(
        "zorvmedia", [&states](const SchemeRequest& request) { return serve_media_request(request, states.allowed); });
    if (media)
        for (const std::string& path : media.value()->sandbox_paths())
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
    app.value()->run();
    // Removes the socket and its folder; the web processes have ended with the last window.
    if (media)
        media.value().reset();
    // Watch and task threads may still be running: leave without running static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}
