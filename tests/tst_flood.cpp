// A modem that sends without end: the window stays usable, the tool's memory
// stays flat, and a refusal seen at the start is still reported at the end.
#include "dialoguetexts.h"
#include "modalcatcher.h"
#include "testnetwork.h"
#include "toolwindow.h"

#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Resident memory of this process, in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A modem on its own thread with plain blocking sockets, so that its own
// memory stays the same however much it sends: it refuses the login once,
// then sends text without a line end or prompt until told to hang up.
class FloodingModem
{
public:
    bool listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(23);
        ::inet_pton(AF_INET, qPrintable(defaultModemAddress), &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    ~FloodingModem()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }

    std::atomic<qint64> sent {0};
    std::atomic<bool> stop {false};

private:
    void run()
    {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        const QByteArray refusal = refusalMarker + "\r\n";
        ::send(connection, refusal.constData(), refusal.size(), MSG_NOSIGNAL);
        const QByteArray block(64 * 1024, 'x');
        timeval wait {0, 100000};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        while (!stop) {
            const ssize_t n = ::send(connection, block.constData(), block.size(), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
        }
        ::close(connection);
    }

    int listener = -1;
    std::thread thread;
};

// Waits with the event loop running all the time. QTest::qWaitFor sleeps
// 10 ms between rounds of events, which would throttle how fast the window
// reads the flood and make the test measure the wait instead of the tool.
bool waitFor(const std::function<bool()> &condition, int msecs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(msecs))
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

class FloodTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endlessOutputKeepsTheWindowUsableAndMemoryFlat();
};

void FloodTest::initTestCase()
{
    REQUIRE_TEST_NETWORK();
}

void FloodTest::endlessOutputKeepsTheWindowUsableAndMemoryFlat()
{
    const qint64 mib = 1024 * 1024;
    FloodingModem modem;
    QVERIFY(modem.listen());
    ToolWindow t;
    t.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.window));
    ModalCatcher catcher([&t] { return t.log(); });
    QTest::mouseClick(t.goBtn, Qt::LeftButton);

    QVERIFY2(waitFor([&] { return modem.sent > 32 * mib; }, 60000), "the flood did not start");
    const qint64 before = residentKiB();

    // The customer can still use the window while the modem floods it.
    t.paramsGroup->setChecked(true);
    QTest::mouseClick(t.ipEdit, Qt::LeftButton);
    QTest::keyClicks(t.ipEdit, QStringLiteral("0"));
    QCOMPARE(t.ipEdit->text(), defaultModemAddress + '0');

    QVERIFY2(waitFor([&] { return modem.sent > 512 * mib; }, 120000), "the flood stalled");
    const qint64 after = residentKiB();
    qInfo("resident memory after 32 MiB: %lld KiB, after %lld MiB: %lld KiB", before,
          qint64(modem.sent / mib), after);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back on purpose: resident memory says
    // nothing about the tool there.
    Q_UNUSED(before);
    Q_UNUSED(after);
#else
    QVERIFY2(after - before < 8 * 1024, "memory grows with what the modem sends");
#endif
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(!t.goBtn->isEnabled());

    // The modem hangs up: the refusal from the very start is what is reported.
    modem.stop = true;
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 30000);
    QCOMPARE(catcher.boxes.at(0).text, refusalReport);
    QTRY_COMPARE(t.window.focusWidget(), t.userEdit);
}

QTEST_MAIN(FloodTest)
#include "tst_flood.moc"
