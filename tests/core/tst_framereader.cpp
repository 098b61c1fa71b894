// The one frame reader of every channel and the box link, fed the way a socket hands bytes
// over: in pieces, with the reader asked again after each piece.

#include "VxTest.h"
#include "core/FrameReader.h"

#include <QIODevice>
#include <QTest>

namespace {

// A socket stand-in: appended bytes become readable at once.
class Pipe : public QIODevice
{
public:
    // QIODevice refuses reads until it is open. Without the Unbuffered flag the base class may
    // also pull more bytes through readData() than the caller asked for and hold them in its own
    // buffer.
    Pipe() { open(QIODevice::ReadOnly); }
    void append(const QByteArray& bytes) { pending += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // Bytes the base class has already pulled out of pending are still unread for the caller,
        // so both parts are summed. With the first part alone, buffered bytes would vanish from
        // the count.
        return (pending.size() - pos) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // With nothing left n is 0, which on a sequential device means "nothing now" and not the
        // end, so a later append() can be read.
        const qint64 n = qMin<qint64>(maxSize, pending.size() - pos);
        memcpy(data, pending.constData() + pos, size_t(n));
        // pending never shrinks; only pos moves, and it cannot pass the end because n is capped
        // above.
        pos += int(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray pending;
    int pos = 0;
};

} // namespace

class TestFrameReader : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the channel's maximum, what a header with unequal lengths drops, the smallest
    // payload the channel keeps, the pieces as they arrive (hex), what the reader reports and
    // how many bytes it leaves buffered.
    void pieces_data()
    {
        // Qt Test runs pieces() once per row. Names and types here must match the QFETCH lines
        // there.
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("skipHeader");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("left");
        const bool drain = false;
        const bool skip = true;
        // A header is 8 bytes: the payload length as a big-endian 32-bit number, twice. Here both
        // say 3, and 61 62 63 follows.
        QTest::newRow("whole frame")
            << 64 << drain << 0 << QStringList {"00 00 00 03 00 00 00 03 61 62 63"}
            << QStringList {"frame 61 62 63"} << 0;
        // The header arrives as 3 + 4 + 1 bytes, so after 3 and after 7 bytes there is no complete
        // header yet.
        QTest::newRow("split header")
            << 64 << drain << 0 << QStringList {"00 00 00", "03 00 00 00", "03 61 62 63"}
            << QStringList {"frame 61 62 63"} << 0;
        QTest::newRow("split payload")
            << 64 << drain << 0 << QStringList {"00 00 00 03 00 00 00 03 61", "62", "63"}
            << QStringList {"frame 61 62 63"} << 0;
        // 9 bytes, 8 bytes and 10 bytes make three frames. The last two bytes are too few for a
        // header and stay buffered, hence 2 left.
        QTest::newRow("several frames in one piece")
            << 64 << drain << 0
            << QStringList {"00 00 00 01 00 00 00 01 41 00 00 00 00 00 00 00 00 "
                            "00 00 00 02 00 00 00 02 42 43 00 00"}
            << QStringList {"frame 41", "empty", "frame 42 43"} << 2;
        QTest::newRow("zero length") << 64 << drain << 0 << QStringList {"00 00 00 00 00 00 00 00"}
                                     << QStringList {"empty"} << 0;
        // 3 and 4 disagree. Draining also throws away the good frame behind it, so no "frame 41"
        // is reported.
        QTest::newRow("mismatched lengths drain the input")
            << 64 << drain << 0
            << QStringList {"00 00 00 03 00 00 00 04 61 62 63 00 00 00 01 00 00 00 01 41"}
            << QStringList {"broken"} << 0;
        // Only the 8 header bytes go, and reading resumes at the ninth, where the frame holding 41
        // starts.
        QTest::newRow("mismatched lengths skip the header (box link)")
            << 64 << skip << 0 << QStringList {"00 00 00 05 00 00 00 06 00 00 00 01 00 00 00 01 41"}
            << QStringList {"broken", "frame 41"} << 0;
        // The lengths agree, but 5 is over 4. Even with SkipHeader the whole input goes, good
        // frame included: that choice covers unequal lengths only.
        QTest::newRow("over the maximum") << 4 << skip << 0
                                          << QStringList {"00 00 00 05 00 00 00 05 01 02 03 04 05 "
                                                          "00 00 00 01 00 00 00 01 41"}
                                          << QStringList {"broken"} << 0;
        QTest::newRow("the maximum itself")
            << 4 << drain << 0 << QStringList {"00 00 00 04 00 00 00 04 01 02 03 04"}
            << QStringList {"frame 01 02 03 04"} << 0;
        // As a signed number ff ff ff ff is -1. The two lengths are equal, so only a range check
        // can refuse this header.
        QTest::newRow("negative length")
            << 64 << drain << 0 << QStringList {"ff ff ff ff ff ff ff ff 00 00"}
            << QStringList {"broken"} << 0;
        // Length 1 is under the minimum of 2. The 41 must still be consumed when it arrives, or it
        // would be taken for the first byte of the next header.
        QTest::newRow("refused by the channel, read past")
            << 64 << drain << 2
            << QStringList {"00 00 00 01 00 00 00 01", "41 00 00 00 02 00 00 00 02 42 43"}
            << QStringList {"dropped", "frame 42 43"} << 0;
        QTest::newRow("a frame longer than the last reuses nothing stale")
            << 64 << drain << 0
            << QStringList {"00 00 00 01 00 00 00 01 41", "00 00 00 03 00 00 00 03 61 62", "63"}
            << QStringList {"frame 41", "frame 61 62 63"} << 0;
    }
    void pieces()
    {
        QFETCH(int, max);
        QFETCH(bool, skipHeader);
        QFETCH(int, minLength);
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, events);
        QFETCH(int, left);
        FrameReader reader(max, 0,
            skipHeader ? FrameReader::BrokenHeader::SkipHeader
                       : FrameReader::BrokenHeader::DrainInput);
        FrameReader::Logs logs;
        // Silent callbacks replace the shared log lines, which sharedLogLines() checks. accept
        // refuses payloads shorter than the row's minimum; with 0 it keeps every length.
        logs.mismatch = [](qint32, qint32) {};
        logs.outOfRange = [](qint32) {};
        logs.accept = [minLength](int length) { return length >= minLength; };
        reader.setLogs(std::move(logs));
        Pipe pipe;
        QStringList seen;
        for (const QString& piece : pieces) {
            pipe.append(vxtest::fromHex(piece.toLatin1().constData()));
            // One piece can complete several frames, so the reader is asked until it needs more
            // input, as a socket's read handler would do.
            for (;;) {
                const FrameReader::Status status = reader.read(&pipe);
                if (status == FrameReader::Status::NeedMore)
                    break;
                switch (status) {
                case FrameReader::Status::Frame: {
                    // What payload() shows is what takePayload() hands over.
                    const QByteArray shown(reader.payload(), reader.length());
                    const QByteArray taken = reader.takePayload();
                    QCOMPARE(taken, shown);
                    seen << "frame " + vxtest::toHex(taken);
                    break;
                }
                case FrameReader::Status::Empty:
                    seen << "empty";
                    break;
                case FrameReader::Status::Broken:
                    seen << "broken";
                    break;
                case FrameReader::Status::Dropped:
                    seen << "dropped";
                    break;
                // No row expects "failed", so any other status shows up as a difference in the
                // final comparison.
                default:
                    seen << "failed";
                    break;
                }
            }
        }
        QCOMPARE(seen, events);
        QCOMPARE(int(pipe.bytesAvailable()), left);
    }

    // The shared log lines name the channel's port, and nothing is read before a whole header.
    void sharedLogLines()
    {
        FrameReader reader(4, 8001);
        Pipe pipe;
        pipe.append(vxtest::fromHex("00 00 00 02 00 00"));
        // Six bytes are two short of a header. They must stay in the pipe, as the next check
        // shows.
        QCOMPARE(reader.read(&pipe), FrameReader::Status::NeedMore);
        QCOMPARE(int(pipe.bytesAvailable()), 6);
        pipe.append(vxtest::fromHex("00 03"));
        // The message must be announced before the read that causes it; an announced message that
        // never comes fails the test.
        QTest::ignoreMessage(QtWarningMsg, "getReceiveSize wrong, port: 8001, length 2, 3");
        QCOMPARE(reader.read(&pipe), FrameReader::Status::Broken);
        // The broken header was the whole input, so the pipe is empty again and these bytes are
        // read as a fresh header: equal lengths, but 5 over the limit of 4.
        pipe.append(vxtest::fromHex("00 00 00 05 00 00 00 05"));
        QTest::ignoreMessage(
            QtWarningMsg, "getReceiveSize too large, port: 8001, length 5, limit 4");
        QCOMPARE(reader.read(&pipe), FrameReader::Status::Broken);
    }
};

VX_TEST_MAIN(TestFrameReader)
#include "tst_framereader.moc"
