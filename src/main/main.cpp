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

    // The media service needs `Allowed` and must set its environment before any web process starts;
    // the registry keeps the state alive for the whole run. Without the service only media fails.
    auto allowed = std::make_unique<Allowed>();
    auto media = start_media_service(executable_dir(), *allowed);
    if (!media)
        std::fprintf(stderr, "Zorv cannot play media: %s\n", media.error().message.c_str());

    AppBuilder builder = AppBuilder::with_defaults();
    builder.register_uri_scheme("zorvmedia", serve_media_request);
    if (media)
        for (const std::string& path : media.value()->sandbox_paths())
            builder.add_sandbox_path(path);
    builder.plugin(Plugin::dialog);
    builder.plugin(Plugin::opener);
    builder.manage(std::move(allowed));
    builder.manage(std::make_unique<Launch>());
    builder.manage(std::make_unique<Browsed>());
    builder.manage(std::make_unique<Watchers>());
    builder.command_handler(dispatch_command);
    builder.setup(app_setup);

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
