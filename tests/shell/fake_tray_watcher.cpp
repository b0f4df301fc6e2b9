/*
 * Runs a private dbus-daemon and fake bus services for the desktop tests. SessionBus forks
 * dbus-daemon and reads the bus address it prints into a pipe. FakeBusService connects to that
 * address, registers one object built from an XML interface, asks for a well-known name, and then
 * runs a GLib main loop on its own thread and context, so calls are handled there. An answering
 * service records the sender of the latest call, which FakeTrayWatcher uses to question that
 * sender's menu. A silent one keeps every call unanswered until the destructor, which stops the
 * loop and joins the thread before releasing anything.
 */
#include "fake_tray_watcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

std::string spawnAndReadLine(std::vector<std::string> args, const std::string& fdArgPrefix, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // The write end's descriptor number is added to the arguments before fork, so the child
    // inherits both the descriptor and the flag that names it.
    args.push_back(fdArgPrefix + std::to_string(fds[1]));
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit ends the child without flushing stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // The parent must drop its own copy of the write end, or the read below would never see end of
    // file if the helper ended without writing a line.
    close(fds[1]);
    // Bytes are read one at a time up to the newline, end of file or an error; when fork failed
    // (pid -1) the loop is skipped and the line stays empty.
    std::string line;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    return line;
}

SessionBus::SessionBus(const std::string& folder) {
    // With --nofork, pid is the daemon itself, so the destructor's SIGTERM and waitpid reach the
    // process that owns the bus.
    address = spawnAndReadLine({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + folder + "/bus"},
                               "--print-address=", pid);
}

SessionBus::~SessionBus() {
    // A pid of 0 or less means no daemon was forked, so there is nothing to stop or reap.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

namespace {
const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "</interface></node>";

const char* kAccessibilityBusXml =
    "<node><interface name='org.a11y.Bus'>"
    "<method name='GetAddress'><arg type='s' direction='out'/></method>"
    "</interface></node>";

struct Registrations {
    std::mutex mutex;
    std::string lastSender;
};

// Runs on the service thread; the sender is stored under the mutex because itemMenuAnswers reads
// it from the test thread. A null reply value sends back an empty reply.
void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer registrations) {
    {
        auto* seen = static_cast<Registrations*>(registrations);
        std::lock_guard<std::mutex> guard(seen->mutex);
        seen->lastSender = sender ? sender : "";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Keeps the call (so no error goes back either) until the service goes.
void onCallNeverAnswered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer unanswered) {
    static_cast<std::vector<GDBusMethodInvocation*>*>(unanswered)->push_back(invocation);
}

// Reports a registered host so a client believes a tray is present; ProtocolVersion is 0, and any
// other property, such as RegisteredStatusNotifierItems, is an empty string array.
GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}
}  // namespace

// The context and loop belong to this service alone, so its calls are dispatched on its thread and
// not on the test's default context.
struct FakeBusService::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::atomic<bool> owned{false};
    std::thread thread;
    std::vector<GDBusMethodInvocation*> unanswered;  // the service thread's until it ends
    Registrations registrations;
};

FakeBusService::FakeBusService(const std::string& address, const char* name, const char* path, const char* xml,
                               bool answer)
    : state_(new State) {
    // The context is made thread-default before the connection is created and the object
    // registered, so their dispatch is tied to this context.
    g_main_context_push_thread_default(state_->context);
    state_->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (state_->bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable answering = {onCall, onGet, nullptr, {}};
        static const GDBusInterfaceVTable silent = {onCallNeverAnswered, nullptr, nullptr, {}};
        g_dbus_connection_register_object(state_->bus, path, info->interfaces[0], answer ? &answering : &silent,
                                          answer ? static_cast<void*>(&state_->registrations) : &state_->unanswered,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            state_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // RequestName answers 1 only when this connection became the primary owner; a queued
            // or refused request leaves owned false.
            state_->owned = result == 1;
            g_variant_unref(reply);
        }
    }
    // Popped here so that the loop thread can push the same context as its own default and run it.
    g_main_context_pop_thread_default(state_->context);
    State* s = state_;
    s->thread = std::thread([s] {
        g_main_context_push_thread_default(s->context);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
}

namespace {
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}
}  // namespace

FakeBusService::~FakeBusService() {
    // A quit sent before the thread reached g_main_loop_run would be lost;
    // a source of the loop's context quits it from inside once it runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, quitLoop, state_->loop, nullptr);
    g_source_attach(quit, state_->context);
    g_source_unref(quit);
    // The thread is joined first because the unanswered list belongs to the service thread until
    // it ends.
    state_->thread.join();
    for (GDBusMethodInvocation* invocation : state_->unanswered) g_object_unref(invocation);
    if (state_->bus) {
        g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
        g_object_unref(state_->bus);
    }
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

bool FakeBusService::owned() const { return state_->owned.load(); }

FakeTrayWatcher::FakeTrayWatcher(const std::string& address)
    : FakeBusService(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml, true) {}

bool FakeTrayWatcher::itemMenuAnswers(int timeoutMs) const {
    std::string item;
    {
        std::lock_guard<std::mutex> guard(state_->registrations.mutex);
        item = state_->registrations.lastSender;
    }
    // With no recorded sender yet, no item has registered, so there is no menu to question.
    if (item.empty() || !state_->bus) return false;
    // GetLayout with parent 0 and depth -1 asks for the whole menu; any reply within timeoutMs
    // counts, while an error or timeout yields null.
    GVariant* reply = g_dbus_connection_call_sync(
        state_->bus, item.c_str(), "/org/ayatana/NotificationItem/varnholt/Menu", "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// answer is false, so every call goes to onCallNeverAnswered and stays pending.
SilentAccessibilityBus::SilentAccessibilityBus(const std::string& address)
    : FakeBusService(address, "org.a11y.Bus", "/org/a11y/bus", kAccessibilityBusXml, false) {}
