// The desktop's request to save before a logout, made by a session manager
// of the test's own over the X session management protocol to the real
// program on a private X server.

#include "storefixture.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Just enough of a session manager to register one client, ask it to save
// and hear that it has.
class SessionManager
{
public:
    SessionManager()
    {
        // The default ICE I/O error handler ends the process; this empty one leaves a dropped
        // connection to the notifier in accept, which then closes it.
        IceSetIOErrorHandler([](IceConn) {}); // a client that goes must not end the test
        char error[256] = {};
        // SmsInitialize must run before IceListenForConnections so the SM protocol is already
        // known to ICE when clients connect. The manager passes this as the data pointer, so every
        // callback can reach this object through self().
        if (!SmsInitialize("moxa-test", "1.0", &SessionManager::newClient, this, &SessionManager::anyHost,
                           sizeof error, error))
            qFatal("no session manager: %s", error);
        int count = 0;
        IceListenObj *listeners = nullptr;
        if (!IceListenForConnections(&count, &listeners, sizeof error, error))
            qFatal("no session manager socket: %s", error);
        for (int i = 0; i < count; ++i) {
            IceListenObj listener = listeners[i];
            // Host-based authentication that accepts every host, so a client that sends no
            // authentication data is still let in.
            IceSetHostBasedAuthProc(listener, &SessionManager::anyHost);
            // One notifier per listening socket: readable means a client is waiting, and accept
            // takes it. The notifier is the lambda's context object, so the connection ends when
            // the notifier is destroyed.
            auto notifier = std::make_unique<QSocketNotifier>(IceGetListenConnectionNumber(listener),
                                                              QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this, listener] { accept(listener); });
            notifiers.push_back(std::move(notifier));
        }
        // The list of network ids is what the test hands the program as SESSION_MANAGER. The
        // library allocates it, so it is released with std::free.
        char *ids = IceComposeNetworkIdList(count, listeners);
        address = QString::fromLatin1(ids);
        std::free(ids);
    }

    // Asks the registered client to save both its local and global state for a shutdown, with any
    // kind of interaction allowed and without the fast flag. client must be set first, which is
    // why the test waits for registered.
    void saveForLogout()
    {
        SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
    }

    QString address;
    // Set by newClient and cleared by close_connection. A second client would replace the first.
    SmsConn client = nullptr;
    bool registered = false;
    // Counts SaveYourselfDone messages whatever their success flag, so the test can require
    // exactly one.
    int savesDone = 0;

private:
    // Each accepted connection gets its own notifier that feeds incoming ICE messages to
    // IceProcessMessages, which dispatches them to the callbacks set in newClient.
    void accept(IceListenObj listener)
    {
        IceAcceptStatus status;
        IceConn connection = IceAcceptConnection(listener, &status);
        if (!connection)
            return;
        auto notifier = std::make_unique<QSocketNotifier>(IceConnectionNumber(connection), QSocketNotifier::Read);
        QSocketNotifier *raw = notifier.get();
        QObject::connect(raw, &QSocketNotifier::activated, raw, [connection, raw] {
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                // The notifier is disabled before the connection closes so that a dead socket
                // stops firing activated again and again.
                raw->setEnabled(false);
                IceCloseConnection(connection);
            }
        });
        notifiers.push_back(std::move(notifier));
    }

    static Bool anyHost(char *) { return True; }

    // Recovers the manager from the data pointer given to SmsInitialize and to every callback.
    static SessionManager &self(SmPointer data) { return *static_cast<SessionManager *>(data); }

    // SMlib calls this for each new client. Returning 1 accepts the client, and the callbacks it
    // fills in decide how each message from that client is answered.
    static Status newClient(SmsConn connection, SmPointer data, unsigned long *mask, SmsCallbacks *callbacks, char **)
    {
        self(data).client = connection;
        *mask = 0x3FF; // every callback below
        // The client gets a newly generated id whatever previousId it offers. The callback owns
        // previousId and frees it. Setting registered is what the test polls for.
        callbacks->register_client = {[](SmsConn c, SmPointer d, char *previousId) -> Status {
                                          char *id = SmsGenerateClientID(c);
                                          SmsRegisterClientReply(c, id);
                                          std::free(id);
                                          std::free(previousId);
                                          self(d).registered = true;
                                          return 1;
                                      },
                                      data};
        // Interaction is granted at once, so a client that asks to interact during the save is
        // never left waiting.
        callbacks->interact_request = {[](SmsConn c, SmPointer, int) { SmsInteract(c); }, data};
        callbacks->interact_done = {[](SmsConn, SmPointer, Bool) {}, data};
        // The client's own save requests are ignored; only the test starts a save.
        callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, data};
        // A phase-2 request is granted at once, so a client that asks for phase 2 can still finish
        // its save.
        callbacks->save_yourself_phase2_request = {[](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, data};
        callbacks->save_yourself_done = {[](SmsConn, SmPointer d, Bool) { ++self(d).savesDone; }, data};
        // Disconnection frees the reasons, releases the library's per-client state and clears
        // client so it is never used again.
        callbacks->close_connection = {[](SmsConn c, SmPointer d, int count, char **reasons) {
                                           SmFreeReasons(count, reasons);
                                           SmsCleanUp(c);
                                           self(d).client = nullptr;
                                       },
                                       data};
        // Properties are freed and not kept; the test only needs the calls to be answered.
        callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp **properties) {
                                         for (int i = 0; i < count; ++i)
                                             SmFreeProperty(properties[i]);
                                         std::free(properties);
                                     },
                                     data};
        callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char **names) {
                                            for (int i = 0; i < count; ++i)
                                                std::free(names[i]);
                                            std::free(names);
                                        },
                                        data};
        // Every property request is answered with an empty list.
        callbacks->get_properties = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, data};
        return 1;
    }

    // Owns the notifiers for both the listening sockets and the accepted connections, so all of
    // them stop when the manager is destroyed.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void logoutRequestSaves();
};

void TestSession::logoutRequestSaves()
{
    // Without DISPLAY the program could not open its window on X, so the test is skipped instead
    // of failed.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run through with-xvfb)");
    ScopedConfigHome home;
    SessionManager manager;

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the program at this manager's listening sockets.
    environment.insert(QStringLiteral("SESSION_MANAGER"), manager.address);
    // Forces the X platform so the program connects to the X server whose DISPLAY was checked
    // above.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // Standard output is passed through and standard error is discarded.
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(MOXA_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    // The save request needs a registered client, so the test waits for registration first; a slow
    // program start gets up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(manager.registered, 20000);

    manager.saveForLogout();
    QTRY_VERIFY_WITH_TIMEOUT(manager.savesDone == 1, 20000);
    // Saved while the program still runs, before anything else could save.
    QCOMPARE(program.state(), QProcess::Running);
    QFile store(home.storeFile());
    QVERIFY(store.open(QIODevice::ReadOnly));
    // The store must already hold the full number of values, written by the save and not at exit.
    QCOMPARE(storedValueCount(store.readAll()), kFullStoreValueCount);

    // Only a program that ends with status 0 after terminate() passes.
    program.terminate();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
