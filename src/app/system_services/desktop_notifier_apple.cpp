// The user notification center. One request identifier for all our notifications, so a new one
// replaces the one still shown. A delegate object, a class made at run time, hears the click.
// The center only works for an app started from its bundle; elsewhere nothing is shown.
#include <QMetaObject>
#include <cstdio>

#include "app/identity.h"
#include "app/system_services/desktop_notifier.h"
#include "app/system_services/objc_calls.h"

namespace zorv::app {
namespace {

constexpr unsigned long kAuthorizationSound = 1 << 1;
constexpr unsigned long kAuthorizationAlert = 1 << 2;
constexpr const char* kDelegateClass = "ZorvNotificationDelegate";
constexpr char kOwnerKey = 0;  // its address names the delegate's link to its DesktopNotifier

// The answer to the authorisation request needs no action: refused, notifications stay away.
void ignore_authorization(void* /*block*/, BOOL /*granted*/, id /*error*/) {}
constexpr objc::BlockDescriptor kIgnoreDescriptor = {0, sizeof(objc::BlockLiteral)};
const objc::BlockLiteral kIgnoreAuthorization = {
    _NSConcreteGlobalBlock, objc::kBlockIsGlobal, 0,
    reinterpret_cast<void (*)()>(&ignore_authorization), &kIgnoreDescriptor};

// userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:
void did_receive_response(id self, SEL, id /*center*/, id /*response*/, void* completion) {
    auto* owner = reinterpret_cast<DesktopNotifier*>(objc_getAssociatedObject(self, &kOwnerKey));
    // The center may call from another thread: the signal is emitted on the owner's.
    if (owner != nullptr)
        QMetaObject::invokeMethod(
            owner, [owner] { emit owner->activated(); }, Qt::QueuedConnection);
    objc::call_block(completion);
}

// Made once per process, the first time a notifier needs it.
Class delegate_class() {
    if (Class made = objc_getClass(kDelegateClass)) return made;
    Class made = objc_allocateClassPair(objc_getClass("NSObject"), kDelegateClass, 0);
    class_addMethod(made,
                    sel_registerName("userNotificationCenter:didReceiveNotificationResponse:"
                                     "withCompletionHandler:"),
                    reinterpret_cast<IMP>(&did_receive_response), "v@:@@@?");
    if (Protocol* protocol = objc_getProtocol("UNUserNotificationCenterDelegate"))
        class_addProtocol(made, protocol);
    objc_registerClassPair(made);
    return made;
}

bool runs_from_bundle() {
    const id bundle = objc::send(objc::class_named("NSBundle"), "mainBundle");
    return objc::send(bundle, "bundleIdentifier") != nullptr;
}

}  // namespace

class DesktopNotifier::Platform {
  public:
    explicit Platform(DesktopNotifier& owner) {
        const objc::AutoreleasePool pool;
        if (!runs_from_bundle()) return;  // the center would raise an exception
        center_ =
            objc::send(objc::class_named("UNUserNotificationCenter"), "currentNotificationCenter");
        delegate_ = objc::send(objc::send(reinterpret_cast<id>(delegate_class()), "alloc"), "init");
        objc_setAssociatedObject(delegate_, &kOwnerKey, reinterpret_cast<id>(&owner),
                                 OBJC_ASSOCIATION_ASSIGN);
        // The center keeps its delegate weakly: ours lives as long as this object.
        objc::send<void>(center_, "setDelegate:", delegate_);
        // The first start asks the user once; later starts get the answer given.
        objc::send<void>(center_, "requestAuthorizationWithOptions:completionHandler:",
                         kAuthorizationAlert | kAuthorizationSound,
                         static_cast<const void*>(&kIgnoreAuthorization));
    }

    ~Platform() {
        if (center_ == nullptr) return;
        const objc::AutoreleasePool pool;
        objc_setAssociatedObject(delegate_, &kOwnerKey, id{}, OBJC_ASSOCIATION_ASSIGN);
        if (objc::send(center_, "delegate") == delegate_)
            objc::send<void>(center_, "setDelegate:", id{});
        objc::send<void>(delegate_, "release");
    }

    void show(const QString& summary, const QString& body) {
        if (center_ == nullptr) {
            if (!reported_)
                std::fprintf(stderr,
                             "Desktop notifications are not shown: the app did not start from "
                             "its bundle.\n");
            reported_ = true;
            return;
        }
        const objc::AutoreleasePool pool;
        // The center shows title and body as plain text: a file name's '&', '<' and '>' go as
        // they are (escaping them would show the entities).
        const objc::String title(summary), text(body);
        const objc::String identifier(QString::fromUtf8(kIdentifier) + ".status");
        const id content = objc::send(
            objc::send(objc::class_named("UNMutableNotificationContent"), "alloc"), "init");
        objc::send<void>(content, "setTitle:", title.ns());
        objc::send<void>(content, "setBody:", text.ns());
        const id request =
            objc::send(objc::class_named("UNNotificationRequest"),
                       "requestWithIdentifier:content:trigger:", identifier.ns(), content, id{});
        objc::send<void>(center_, "addNotificationRequest:withCompletionHandler:", request,
                         static_cast<const void*>(nullptr));
        objc::send<void>(content, "release");
    }

  private:
    id center_ = nullptr;
    id delegate_ = nullptr;  // retained by us
    bool reported_ = false;
};

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>(*this)) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(const QString& summary, const QString& body) {
    platform_->show(summary, body);
}

}  // namespace zorv::app
