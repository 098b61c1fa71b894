/*
 * Checks the generated protobuf classes of the bean package against exact bytes in both
 * directions, and how parsing treats missing, unknown, malformed and random input. Rows carry a
 * MessageBuilder, which yields a message through its base class, so one test body can serve many
 * types by way of descriptors and reflection. addSchemaRows() walks the schema's message list and
 * looks up each name in fullBuilders(). Most tests then chain the same helpers: build, encode with
 * serialized(), parse() into an empty message of the same type and compare with difference().
 */
#include "VxTest.h"
#include "proto/VXProto.pb.h"

#include <QRandomGenerator>
#include <functional>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <map>
#include <memory>
#include <string>

using google::protobuf::Message;
using MessageBuilder = std::function<std::unique_ptr<Message>()>;
// Needed to use the type as a QTest column. A default-constructed builder is empty, and the tests
// read that as "no builder for this message".
Q_DECLARE_METATYPE(MessageBuilder)

namespace {

// A filled-in message of each schema type: every field set, repeated ones twice, with values that
// need more than one byte, negative numbers, multi-byte UTF-8 and bytes that are not text.
const std::map<std::string, MessageBuilder>& fullBuilders()
{
    // Built on the first call and shared from then on. Since every call returns the same map, an
    // iterator from one call may be compared with end() from another, as addSchemaRows() does.
    static const std::map<std::string, MessageBuilder> builders = {
        {"Version",
            [] {
                // Each lambda returns a pointer to its own type, which std::function converts to
                // unique_ptr<Message>. Every call makes a new message that the caller owns.
                auto m = std::make_unique<bean::Version>();
                m->set_major(2);
                m->set_minor(1);
                m->set_patch(9);
                // Takes four bytes as a varint, being above 2097151, the largest value that fits
                // in three.
                m->set_build(20231015);
                return m;
            }},
        {"VersionMatchStatus",
            [] {
                auto m = std::make_unique<bean::VersionMatchStatus>();
                // A negative number in a plain integer field is written with ten bytes, however
                // small it is.
                m->set_matchstatus(-2);
                m->set_phonemajor(3);
                m->set_phoneminor(14);
                m->set_phonepatch(159);
                m->set_phonebuild(2653589);
                return m;
            }},
        {"PcDeviceInfo",
            [] {
                auto m = std::make_unique<bean::PcDeviceInfo>();
                m->set_pc_os(bean::PC_OS_UBUNTU);
                m->set_version(23);
                return m;
            }},
        {"PhoneDeviceInfo",
            [] {
                auto m = std::make_unique<bean::PhoneDeviceInfo>();
                m->set_phone_os(bean::PHONE_OS_MAC);
                m->set_version(33);
                m->set_width(1440);
                m->set_height(3200);
                m->set_encode(bean::PHONE_ENCODE_H265);
                m->set_wifimac("02:00:5e:10:00:01");
                return m;
            }},
        {"VideoEncoderInfo",
            [] {
                auto m = std::make_unique<bean::VideoEncoderInfo>();
                m->set_width(2560);
                m->set_height(1440);
                m->set_framerate(90);
                m->set_bitrate(24000000);
                m->set_encode(bean::PHONE_ENCODE_H263);
                return m;
            }},
        {"FeatureConfig",
            [] {
                auto m = std::make_unique<bean::FeatureConfig>();
                // Three characters but four bytes in UTF-8, so a length counted in characters
                // would show up.
                m->set_key("clé");
                m->set_value(-7);
                return m;
            }},
        {"FeatureConfigDict",
            [] {
                auto m = std::make_unique<bean::FeatureConfigDict>();
                // This is an ordinary field that protobuf doesn't tie to the repeated one, so it
                // has to be kept equal to the number of pairs added below.
                m->set_size(2);
                auto* a = m->add_pairs();
                a->set_key("audio");
                a->set_value(1);
                auto* b = m->add_pairs();
                b->set_key("gamepad");
                b->set_value(-1);
                return m;
            }},
        {"VideoFrameRateChange",
            [] {
                auto m = std::make_unique<bean::VideoFrameRateChange>();
                m->set_framerate(144);
                return m;
            }},
        {"VideoFrameRateChangeDone",
            [] {
                auto m = std::make_unique<bean::VideoFrameRateChangeDone>();
                m->set_framerate(120);
                return m;
            }},
        {"VideoRotationChange",
            [] {
                auto m = std::make_unique<bean::VideoRotationChange>();
                m->set_rotation(270);
                return m;
            }},
        {"StatisticsInfo",
            [] {
                auto m = std::make_unique<bean::StatisticsInfo>();
                m->set_cuid("c0ffee-42");
                m->set_versionname("2.1.9");
                m->set_versioncode(2019);
                m->set_channel("beta ✓");
                m->set_connectcount(1000);
                m->set_connectsuccesscount(999);
                m->set_connecttime(-1);
                m->set_crashlog("SIGSEGV at 0x0\nframe #1");
                return m;
            }},
        {"ModuleStatus",
            [] {
                auto m = std::make_unique<bean::ModuleStatus>();
                m->set_moduleid(bean::_VR_MODULE_ID);
                m->set_statusid(bean::VR_STATUS_NOT_SUPPORT);
                return m;
            }},
        {"ModuleStatusList",
            [] {
                auto m = std::make_unique<bean::ModuleStatusList>();
                // As with the dictionary's size, nothing but this line keeps the count in step
                // with the elements added.
                m->set_cnt(2);
                auto* a = m->add_modulestatus();
                a->set_moduleid(bean::_NAVI_MODULE_ID);
                a->set_statusid(bean::NAVI_STATUS_START);
                auto* b = m->add_modulestatus();
                b->set_moduleid(bean::_MIC_MODULE_ID);
                b->set_statusid(bean::MIC_STATUS_NOT_SUPPORTED);
                return m;
            }},
        {"VehicleInfoList",
            [] {
                auto m = std::make_unique<bean::VehicleInfoList>();
                m->set_cnt(2);
                auto* a = m->add_vehicleinfo();
                a->set_moduleid(bean::_MUSIC_MODULE_ID);
                a->set_supportflag(true);
                // Larger than 2147483647, the maximum of a signed 32-bit integer, so reading the
                // field as signed would change the value.
                a->set_frequency(4000000000u);
                auto* b = m->add_vehicleinfo();
                b->set_moduleid(bean::_CONNECT_MODULE_ID);
                // Setting false explicitly still marks the field as present, so unsetField()
                // accepts it.
                b->set_supportflag(false);
                b->set_frequency(1);
                return m;
            }},
        {"VehicleInfo",
            [] {
                auto m = std::make_unique<bean::VehicleInfo>();
                m->set_moduleid(bean::_PHONE_MODULE_ID);
                m->set_supportflag(true);
                // The largest value an unsigned 32-bit field can hold.
                m->set_frequency(0xffffffffu);
                return m;
            }},
        {"MediaInfo",
            [] {
                auto m = std::make_unique<bean::MediaInfo>();
                m->set_source("bluetooth");
                m->set_song("Für Elise");
                m->set_artist("Beethoven");
                m->set_album("Bagatellen");
                // The length is given because the data contains a zero byte. Without it the string
                // would end after 8 bytes instead of 11, and the bytes behind the zero would never
                // be tested.
                m->set_albumart(std::string("\x89PNG\r\n\x1a\n\x00\xff\xfe", 11));
                m->set_duration(183000);
                m->set_playlistnum(12);
                m->set_songid("id-0007");
                m->set_mode(bean::PLAYMODE_REPEATE_ALL);
                return m;
            }},
        {"MediaProgressBar",
            [] {
                auto m = std::make_unique<bean::MediaProgressBar>();
                m->set_progressbar(61500);
                return m;
            }},
        {"AuthenResult",
            [] {
                auto m = std::make_unique<bean::AuthenResult>();
                m->set_result(true);
                return m;
            }},
        {"ErrorCode",
            [] {
                auto m = std::make_unique<bean::ErrorCode>();
                m->set_errorcode("E_AUTH_TIMEOUT");
                return m;
            }},
        {"MediaInit",
            [] {
                auto m = std::make_unique<bean::MediaInit>();
                m->set_samplerate(48000);
                m->set_channelconfig(12);
                m->set_sampleformat(2);
                return m;
            }},
        {"TTSInit",
            [] {
                auto m = std::make_unique<bean::TTSInit>();
                m->set_samplerate(16000);
                m->set_channelconfig(16);
                m->set_sampleformat(3);
                return m;
            }},
        {"TouchAction",
            [] {
                auto m = std::make_unique<bean::TouchAction>();
                m->set_action(5);
                m->set_x(-20);
                m->set_y(2399);
                m->set_code(261);
                // Two characters of three bytes each in UTF-8.
                m->set_text("你好");
                return m;
            }},
        {"HardKeyCode",
            [] {
                auto m = std::make_unique<bean::HardKeyCode>();
                m->set_keycode(187);
                return m;
            }},
        {"TextEvent",
            [] {
                auto m = std::make_unique<bean::TextEvent>();
                m->set_text("hello, wörld");
                return m;
            }},
        {"BTIdentifyResultInd",
            [] {
                auto m = std::make_unique<bean::BTIdentifyResultInd>();
                m->set_status(-3);
                m->set_address("00:1A:7D:DA:71:13");
                return m;
            }},
    };
    return builders;
}

// One row per message of the schema file, so a message added to the schema without a builder
// shows up as a failing row rather than going untested.
void addSchemaRows()
{
    QTest::addColumn<MessageBuilder>("builder");
    // Any message of the schema would do here; Version merely leads to the descriptor of the file
    // that defines them all.
    const auto* file = bean::Version::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) {
        // The short name without the package. It must equal the key in fullBuilders(), and it also
        // becomes the row's tag, which roundTrip() compares with the type that was built.
        const std::string& name = file->message_type(i)->name();
        const auto it = fullBuilders().find(name);
        // A message without an entry gets an empty builder instead of being skipped, so its row
        // exists and fails in the test body.
        QTest::newRow(name.c_str()) << (it == fullBuilders().end() ? MessageBuilder() : it->second);
    }
}

// Full name of the first field left unset (recursing into nested messages), empty if none.
QString unsetField(const Message& m)
{
    // Reflection lets one function check every type, so a field added to the schema later is
    // covered without a change here.
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const auto* f = d->field(i);
        const bool isMessage = f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
        if (f->is_repeated()) {
            // Presence can't be asked of a repeated field, so its size is checked instead. Two
            // elements are required, since with one alone, a parser that kept only the last
            // element would go unnoticed.
            if (r->FieldSize(m, f) < 2)
                return QString::fromStdString(f->full_name());
            // For repeated numbers or strings isMessage is false and the loop doesn't run. For
            // messages each element is searched in turn, so one incomplete element is enough to be
            // reported.
            for (int k = 0; isMessage && k < r->FieldSize(m, f); ++k) {
                const QString inner = unsetField(r->GetRepeatedMessage(m, f, k));
                if (!inner.isEmpty())
                    return inner;
            }
        } else {
            // Asks for presence, not for a value: a field explicitly set to 0 or false passes.
            if (!r->HasField(m, f))
                return QString::fromStdString(f->full_name());
            if (isMessage) {
                const QString inner = unsetField(r->GetMessage(m, f));
                if (!inner.isEmpty())
                    return inner;
            }
        }
    }
    return QString();
}

// Empty when equal (values and presence), else protobuf's own account of the differences.
QString difference(const Message& expected, const Message& actual)
{
    // Declared before the differ, which keeps a pointer to it and fills it during Compare(). The
    // text may be read only after that call, and the conditional below keeps to this order.
    std::string report;
    google::protobuf::util::MessageDifferencer differ;
    differ.ReportDifferencesToString(&report);
    return differ.Compare(expected, actual) ? QString() : QString::fromStdString(report);
}

QByteArray serialized(const Message& m)
{
    // ByteSizeLong() gives the exact encoded size, so the buffer has no bytes to spare and nothing
    // needs trimming afterwards.
    QByteArray out(int(m.ByteSizeLong()), '\0');
    // On failure the caller gets a readable text in place of the encoding, so a byte comparison
    // fails and shows what happened.
    if (!m.SerializeToArray(out.data(), out.size()))
        return QByteArray("serialize failed");
    return out;
}

// ParseFromArray() clears the message first, so the same object may be parsed into repeatedly. It
// returns false for malformed bytes and also for well-formed ones that lack a required field.
bool parse(Message& m, const QByteArray& bytes)
{
    return m.ParseFromArray(bytes.constData(), bytes.size());
}

// Turns a function that fills in a concrete type into a MessageBuilder. `fill` is kept by copy,
// and each call applies it to a new message. With an empty `fill` the result just tells the test
// which type to parse into.
template<typename T>
MessageBuilder builder(std::function<void(T&)> fill)
{
    return [fill] {
        auto m = std::make_unique<T>();
        fill(*m);
        return m;
    };
}

} // namespace

class TestBean : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data() { addSchemaRows(); }

    void roundTrip()
    {
        // The local variable made by QFETCH hides the builder() template of the same name for the
        // rest of the function, so builder() below runs the row's function.
        QFETCH(MessageBuilder, builder);
        QVERIFY2(builder, "no builder for this message");
        const std::unique_ptr<Message> original = builder();
        // Catches an entry of fullBuilders() that is filed under one name but builds another type.
        QCOMPARE(QString::fromStdString(original->GetDescriptor()->name()),
            QString::fromLatin1(QTest::currentDataTag()));
        // The round trip proves nothing about a field that was never set, so an incomplete builder
        // is reported before any encoding is done.
        const QString unset = unsetField(*original);
        QVERIFY2(unset.isEmpty(), qPrintable(unset + " is not set by the builder"));

        const QByteArray bytes = serialized(*original);
        // New() makes an empty message of the same concrete type, though only the base class is
        // known here. The caller owns it.
        const std::unique_ptr<Message> parsed(original->New());
        QVERIFY(parse(*parsed, bytes));
        const QString diff = difference(*original, *parsed);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // Encoding the parsed copy again must give the same bytes, which equal field values alone
        // would not show.
        QCOMPARE(serialized(*parsed), bytes);
    }

    // The bytes are written out by hand, so the encoder is measured against the wire format and
    // not against itself. A key is the field number shifted left by three, plus the wire type: 0
    // for varints, 2 for anything with a length.
    void goldenBytes_data()
    {
        QTest::addColumn<MessageBuilder>("builder");
        QTest::addColumn<QByteArray>("wire");

        // A required field holding 0 is still written: key, then 00.
        QTest::newRow("Version 2.1.0.9") << builder<bean::Version>([](bean::Version& m) {
            // Read in pairs, the bytes are 08 02 for field 1 holding 2, 10 01 for field 2 holding
            // 1, 18 00 for field 3 holding 0 and 20 09 for field 4 holding 9.
            m.set_major(2);
            m.set_minor(1);
            m.set_patch(0);
            m.set_build(9);
        }) << vxtest::fromHex("08 02 10 01 18 00 20 09");
        QTest::newRow("VersionMatchStatus full") << builder<bean::VersionMatchStatus>(
            [](bean::VersionMatchStatus& m) {
                m.set_matchstatus(1);
                m.set_phonemajor(2);
                m.set_phoneminor(1);
                m.set_phonepatch(9);
                // 300 is 2 * 128 + 44. The low seven bits come first with the continuation bit
                // set, 44 + 128 = ac, and then 02.
                m.set_phonebuild(300);
            }) << vxtest::fromHex("08 01 10 02 18 01 20 09 28 ac 02");
        // Optional fields that are not set leave no trace, while the required one is written even
        // though it is 0.
        QTest::newRow("VersionMatchStatus no optionals") << builder<bean::VersionMatchStatus>(
            [](bean::VersionMatchStatus& m) { m.set_matchstatus(0); })
                                                         << vxtest::fromHex("08 00");
        QTest::newRow("PcDeviceInfo ubuntu") << builder<bean::PcDeviceInfo>(
            [](bean::PcDeviceInfo& m) {
                // An enum travels as its number in a varint, so this value gives 08 04.
                m.set_pc_os(bean::PC_OS_UBUNTU);
                m.set_version(1);
            }) << vxtest::fromHex("08 04 10 01");
        // Field 10 (wifimac) takes key 0x52 = 10 << 3 | 2.
        QTest::newRow("PhoneDeviceInfo full")
            << builder<bean::PhoneDeviceInfo>([](bean::PhoneDeviceInfo& m) {
                   m.set_phone_os(bean::PHONE_OS_ANDROID);
                   m.set_version(30);
                   // 1080 is 8 * 128 + 56, which gives b8 08. The height, 18 * 128 + 96, gives e0
                   // 12 in the same way.
                   m.set_width(1080);
                   m.set_height(2400);
                   m.set_encode(bean::PHONE_ENCODE_H264);
                   // The address has 17 characters, hence the length byte 11 after the key.
                   m.set_wifimac("aa:bb:cc:dd:ee:ff");
               })
            << vxtest::fromHex("08 01 10 1e 18 b8 08 20 e0 12 28 03"
                               "52 11 61 61 3a 62 62 3a 63 63 3a 64 64 3a 65 65 3a 66 66");
        QTest::newRow("PhoneDeviceInfo no optionals") << builder<bean::PhoneDeviceInfo>(
            [](bean::PhoneDeviceInfo& m) {
                m.set_phone_os(bean::PHONE_OS_ANDROID);
                m.set_version(29);
                m.set_width(720);
                // 1280 is exactly 10 * 128, so its low seven bits are zero and the first byte is a
                // bare continuation, 80 0a. The message ends here, as fields 5 and 10 are not set.
                m.set_height(1280);
            }) << vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a");
        QTest::newRow("VideoEncoderInfo 1080p60") << builder<bean::VideoEncoderInfo>(
            [](bean::VideoEncoderInfo& m) {
                m.set_width(1920);
                m.set_height(1080);
                m.set_framerate(60);
                // Four bytes, 80 a4 e8 03: 0 + 36 * 128 + 104 * 16384 + 3 * 2097152 = 8000000.
                m.set_bitrate(8000000);
                m.set_encode(bean::PHONE_ENCODE_H264);
            }) << vxtest::fromHex("08 80 0f 10 b8 08 18 3c 20 80 a4 e8 03 28 03");
        QTest::newRow("FeatureConfig") << builder<bean::FeatureConfig>([](bean::FeatureConfig& m) {
            // Key 0a is field 1 with a length, 05 counts the five letters that follow, and 10 00
            // is the value 0.
            m.set_key("sound");
            m.set_value(0);
        }) << vxtest::fromHex("0a 05 73 6f 75 6e 64 10 00");
        QTest::newRow("VideoRotationChange 0") << builder<bean::VideoRotationChange>(
            [](bean::VideoRotationChange& m) { m.set_rotation(0); })
                                               << vxtest::fromHex("08 00");
        QTest::newRow("VideoRotationChange 3") << builder<bean::VideoRotationChange>(
            [](bean::VideoRotationChange& m) { m.set_rotation(3); })
                                               << vxtest::fromHex("08 03");
        // A key event: x = y = -1, each a ten-byte varint; no text, so field 5 is absent.
        QTest::newRow("TouchAction key")
            << builder<bean::TouchAction>([](bean::TouchAction& m) {
                   m.set_action(0);
                   // A negative int32 is extended to 64 bits before it is written. Nine bytes of
                   // seven bits carry 63 of them, and the tenth holds the one that is left, hence
                   // the closing 01.
                   m.set_x(-1);
                   m.set_y(-1);
                   m.set_code(4);
               })
            << vxtest::fromHex("08 00 10 ff ff ff ff ff ff ff ff ff 01"
                               "18 ff ff ff ff ff ff ff ff ff 01 20 04");
        QTest::newRow("TouchAction text") << builder<bean::TouchAction>([](bean::TouchAction& m) {
            m.set_action(2);
            m.set_x(540);
            m.set_y(1200);
            m.set_code(0);
            // The length byte is 3 and not 2, because the accented letter takes two bytes and the
            // length counts bytes.
            m.set_text("h\xc3\xa9");
        }) << vxtest::fromHex("08 02 10 9c 04 18 b0 09 20 00 2a 03 68 c3 a9");
        // Two of the schema-only messages: nested repeated messages, each element under its own
        // key; a bool; a uint32 above INT32_MAX as a five-byte varint.
        QTest::newRow("FeatureConfigDict") << builder<bean::FeatureConfigDict>(
            [](bean::FeatureConfigDict& m) {
                // Each pair is encoded on its own, for example 0a 01 61 10 01, and then placed
                // behind key 12 and its length 05. The two elements simply follow each other.
                m.set_size(2);
                auto* a = m.add_pairs();
                a->set_key("a");
                a->set_value(1);
                auto* b = m.add_pairs();
                b->set_key("b");
                b->set_value(0);
            }) << vxtest::fromHex("08 02 12 05 0a 01 61 10 01 12 05 0a 01 62 10 00");
        QTest::newRow("VehicleInfo") << builder<bean::VehicleInfo>([](bean::VehicleInfo& m) {
            m.set_moduleid(bean::_MUSIC_MODULE_ID);
            m.set_supportflag(true);
            // Encoded as 80 d0 ac f3 0e. The last byte contributes 14 * 268435456 = 3758096384,
            // and the four before it make up the rest.
            m.set_frequency(4000000000u);
        }) << vxtest::fromHex("08 03 10 01 18 80 d0 ac f3 0e");
    }

    void goldenBytes()
    {
        QFETCH(MessageBuilder, builder);
        QFETCH(QByteArray, wire);
        const std::unique_ptr<Message> built = builder();
        // The runtime's SerializeToArray throws on a missing required field; report it instead.
        QVERIFY2(built->IsInitialized(), built->InitializationErrorString().c_str());

        // Compared as hex text, so that a failure prints readable bytes.
        QCOMPARE(vxtest::toHex(serialized(*built)), vxtest::toHex(wire));
        // The touch channel encodes without the required-field check; same bytes.
        QByteArray partial(int(built->ByteSizeLong()), '\0');
        QVERIFY(built->SerializePartialToArray(partial.data(), partial.size()));
        QCOMPARE(vxtest::toHex(partial), vxtest::toHex(wire));

        const std::unique_ptr<Message> parsed(built->New());
        // Parses the handwritten bytes and not the encoder's output, so a mistake made alike in
        // both directions can't cancel itself out.
        QVERIFY(parse(*parsed, wire));
        const QString diff = difference(*built, *parsed);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void parsedFieldsOfExchangedMessages()
    {
        // Uses the bytes of golden rows again, but checks single getters against plain numbers
        // instead of comparing whole messages.
        bean::TouchAction touch;
        QVERIFY(parse(touch,
            vxtest::fromHex("08 00 10 ff ff ff ff ff ff ff ff ff 01"
                            "18 ff ff ff ff ff ff ff ff ff 01 20 04")));
        // The ten-byte varint has to shrink back to a 32-bit -1.
        QCOMPARE(touch.x(), -1);
        QCOMPARE(touch.y(), -1);
        QCOMPARE(touch.code(), 4);
        QVERIFY(!touch.has_text());

        bean::PhoneDeviceInfo phone;
        QVERIFY(parse(phone,
            vxtest::fromHex("08 01 10 1e 18 b8 08 20 e0 12 28 03 52 11 61 61 3a"
                            "62 62 3a 63 63 3a 64 64 3a 65 65 3a 66 66")));
        QCOMPARE(phone.width(), 1080);
        QCOMPARE(phone.height(), 2400);
        QCOMPARE(phone.encode(), bean::PHONE_ENCODE_H264);
        QCOMPARE(QString::fromStdString(phone.wifimac()), QStringLiteral("aa:bb:cc:dd:ee:ff"));

        bean::VideoEncoderInfo encoder;
        QVERIFY(parse(encoder, vxtest::fromHex("08 80 0f 10 b8 08 18 3c 20 80 a4 e8 03 28 03")));
        QCOMPARE(encoder.width(), 1920);
        QCOMPARE(encoder.bitrate(), 8000000);
    }

    void versionWithoutBuildFails()
    {
        // Version 2.1.0 with field 4, the build number, left out.
        const QByteArray bytes = vxtest::fromHex("08 02 10 01 18 00");
        bean::Version version;
        QVERIFY(!parse(version, bytes));
        // The bytes themselves are well formed; only the missing required field rejects them.
        bean::Version partial;
        // The partial variant skips the check for required fields, so its success leaves the
        // missing build as the only reason for the failure above.
        QVERIFY(partial.ParsePartialFromArray(bytes.constData(), bytes.size()));
        QVERIFY(!partial.has_build());
        QCOMPARE(partial.major(), 2);
    }

    void phoneInfoWithoutEncodeReadsUnknown()
    {
        bean::PhoneDeviceInfo phone;
        QVERIFY(parse(phone, vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a")));
        QVERIFY(!phone.has_encode());
        // Reading an optional field that is absent yields its default. That default has the number
        // 1 here, not 0, so has_encode() is the way to tell "not sent" from "sent as unknown".
        QCOMPARE(phone.encode(), bean::PHONE_ENCODE_UNKOWN);
        QCOMPARE(int(phone.encode()), 1);
        QVERIFY(!phone.has_wifimac());
        QVERIFY(phone.wifimac().empty());
    }

    void outOfRangeEnum_data()
    {
        QTest::addColumn<MessageBuilder>("builder");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("parses");
        // A value outside a (closed) proto2 enum is kept as an unknown field, so a required enum
        // field carrying one counts as missing.
        QTest::newRow("PcDeviceInfo pc_os 5")
            << builder<bean::PcDeviceInfo>([](bean::PcDeviceInfo&) {})
            << vxtest::fromHex("08 05 10 01") << false;
        // Encode is required in this message, so the unusable 0 leaves it incomplete, although all
        // five fields were on the wire.
        QTest::newRow("VideoEncoderInfo encode 0")
            << builder<bean::VideoEncoderInfo>([](bean::VideoEncoderInfo&) {})
            << vxtest::fromHex("08 80 0f 10 b8 08 18 3c 20 01 28 00") << false;
        QTest::newRow("PhoneDeviceInfo phone_os 3")
            << builder<bean::PhoneDeviceInfo>([](bean::PhoneDeviceInfo&) {})
            << vxtest::fromHex("08 03 10 1d 18 d0 05 20 80 0a") << false;
        // In this message encode is optional. Moving the 7 to the unknown fields leaves nothing
        // missing, so this is the one row that parses.
        QTest::newRow("PhoneDeviceInfo encode 7")
            << builder<bean::PhoneDeviceInfo>([](bean::PhoneDeviceInfo&) {})
            << vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a 28 07") << true;
    }

    void outOfRangeEnum()
    {
        QFETCH(MessageBuilder, builder);
        QFETCH(QByteArray, wire);
        QFETCH(bool, parses);
        const std::unique_ptr<Message> m = builder();
        QCOMPARE(parse(*m, wire), parses);
        if (parses) {
            // Valid because the only row with `parses` set builds a PhoneDeviceInfo. A further
            // parsing row of another type would need its own branch.
            const auto& phone = static_cast<const bean::PhoneDeviceInfo&>(*m);
            QVERIFY(!phone.has_encode());
            QCOMPARE(phone.encode(), bean::PHONE_ENCODE_UNKOWN);
            QCOMPARE(phone.GetReflection()->GetUnknownFields(phone).field_count(), 1);
            // Unknown fields are written after the known ones. The 28 07 was last on the wire
            // already, so the bytes come back unchanged.
            QCOMPARE(vxtest::toHex(serialized(phone)), vxtest::toHex(wire));
        }
    }

    void invalidUtf8KeyStillParses()
    {
        // Debug builds of the runtime print their own UTF-8 error line here; that is expected.
        bean::FeatureConfig config;
        // The key's three bytes are 61 ff fe, and ff can't occur in UTF-8. For a proto2 string
        // that is no reason to reject the message.
        QVERIFY(parse(config, vxtest::fromHex("0a 03 61 ff fe 10 01")));
        // Compared as raw bytes, since a conversion to QString would replace the invalid ones and
        // hide a difference.
        QCOMPARE(QByteArray::fromStdString(config.key()), vxtest::fromHex("61 ff fe"));
        QCOMPARE(config.value(), 1);
    }

    // An empty input is well formed, so these rows fail to parse only because each message has a
    // required field. A message with nothing but optional fields, once added to the schema, would
    // parse and break its row.
    void emptyBytesDoNotParse_data() { addSchemaRows(); }

    void emptyBytesDoNotParse()
    {
        QFETCH(MessageBuilder, builder);
        QVERIFY2(builder, "no builder for this message");
        // The filled-in message is needed only for its type and is gone after this statement. The
        // empty one made by New() doesn't depend on it.
        const std::unique_ptr<Message> m(builder()->New());
        QVERIFY(!parse(*m, QByteArray()));
    }

    void malformedBytesFail_data()
    {
        QTest::addColumn<MessageBuilder>("builder");
        QTest::addColumn<QByteArray>("wire");
        // The fill functions do nothing, because these rows only need to say which type the bytes
        // are parsed as.
        const MessageBuilder version = builder<bean::Version>([](bean::Version&) {});
        const MessageBuilder phone = builder<bean::PhoneDeviceInfo>([](bean::PhoneDeviceInfo&) {});
        const MessageBuilder touch = builder<bean::TouchAction>([](bean::TouchAction&) {});

        // The input ends right after 20, the key of field 4. In the next row that field does have
        // a byte, but ff announces another one that never comes.
        QTest::newRow("key without value") << version << vxtest::fromHex("08 02 10 01 18 00 20");
        QTest::newRow("varint cut") << version << vxtest::fromHex("08 02 10 01 18 00 20 ff");
        // Field 2 has ten ff bytes before the 01. A varint may take ten bytes at most, which is
        // enough for 64 bits.
        QTest::newRow("eleven-byte varint")
            << touch << vxtest::fromHex("08 00 10 ff ff ff ff ff ff ff ff ff ff 01 18 00 20 00");
        // The required fields are all there, so only the string can be the cause: it announces 7f,
        // that is 127 bytes, and two follow.
        QTest::newRow("string longer than buffer")
            << phone << vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a 52 7f 61 61");
        // The length reads as 4294967295 while one byte follows. It must be refused as a length,
        // not wrap around or lead to a huge allocation.
        QTest::newRow("string length 4 GiB")
            << phone << vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a 52 ff ff ff ff 0f 61");
        // The ten bytes encode -1, which must not pass as a small or valid length.
        QTest::newRow("string length negative")
            << phone
            << vxtest::fromHex("08 01 10 1d 18 d0 05 20 80 0a 52 ff ff ff ff ff ff ff ff ff 01");
        // This row and the next three append their fault to a complete Version, so a missing field
        // can't be what rejects them. Here it is a key of 0, which names field number 0.
        QTest::newRow("field number 0")
            << version << vxtest::fromHex("08 02 10 01 18 00 20 09 00 00");
        // 0f is field 1 with wire type 7, which the format doesn't define.
        QTest::newRow("wire type 7") << version << vxtest::fromHex("08 02 10 01 18 00 20 09 0f 00");
        // 0c is field 1 with wire type 4, the end of a group that was never started.
        QTest::newRow("end group unopened")
            << version << vxtest::fromHex("08 02 10 01 18 00 20 09 0c");
        // 0b starts a group for field 1. The 08 01 lies inside it, and the input runs out before
        // the matching end.
        QTest::newRow("start group unclosed")
            << version << vxtest::fromHex("08 02 10 01 18 00 20 09 0b 08 01");
        // The first letter, G, is 47 in hex: field 8 with wire type 7, so parsing already fails at
        // the first key.
        QTest::newRow("text garbage") << touch << QByteArray("GET / HTTP/1.1\r\n\r\n");
    }

    void malformedBytesFail()
    {
        QFETCH(MessageBuilder, builder);
        QFETCH(QByteArray, wire);
        const std::unique_ptr<Message> m = builder();
        QVERIFY(!parse(*m, wire));
    }

    // Every required field of these messages comes last, so every proper prefix must fail.
    void truncatedPrefixesFail_data()
    {
        QTest::addColumn<MessageBuilder>("builder");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("Version") << builder<bean::Version>([](bean::Version&) {})
                                 << vxtest::fromHex("08 02 10 01 18 00 20 09");
        QTest::newRow("VideoEncoderInfo")
            << builder<bean::VideoEncoderInfo>([](bean::VideoEncoderInfo&) {})
            << vxtest::fromHex("08 80 0f 10 b8 08 18 3c 20 80 a4 e8 03 28 03");
        QTest::newRow("TouchAction key")
            << builder<bean::TouchAction>([](bean::TouchAction&) {})
            << vxtest::fromHex("08 00 10 ff ff ff ff ff ff ff ff ff 01"
                               "18 ff ff ff ff ff ff ff ff ff 01 20 04");
        QTest::newRow("FeatureConfig") << builder<bean::FeatureConfig>([](bean::FeatureConfig&) {})
                                       << vxtest::fromHex("0a 05 73 6f 75 6e 64 10 00");
    }

    void truncatedPrefixesFail()
    {
        QFETCH(MessageBuilder, builder);
        QFETCH(QByteArray, wire);
        const std::unique_ptr<Message> m = builder();
        // The full bytes have to parse first, as otherwise the failures below might have nothing
        // to do with the cutting.
        QVERIFY(parse(*m, wire));
        // Starts with the empty prefix and stops one byte short of the whole. For Version a cut
        // after 6 bytes is well formed but lacks the build, while one after 7 ends inside a field;
        // both have to fail.
        for (int n = 0; n < wire.size(); ++n)
            QVERIFY2(!parse(*m, wire.left(n)), qPrintable(QStringLiteral("prefix %1").arg(n)));
    }

    // Random bytes must never crash the parser, and whatever does parse must encode back into
    // something that parses to the same message.
    void randomBytes_data() { addSchemaRows(); }

    void randomBytes()
    {
        QFETCH(MessageBuilder, builder);
        QVERIFY2(builder, "no builder for this message");
        // Serves as the source of valid bytes and, through New(), of empty messages of the right
        // type.
        const std::unique_ptr<Message> prototype = builder();
        const QByteArray valid = serialized(*prototype);
        // Most of these fail on a missing required field, which the runtime logs each time.
        google::protobuf::LogSilencer quiet;
        // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
        QRandomGenerator random(0x5eed);
        // Odd rounds use noise and even rounds a damaged valid encoding, 150 of each. Noise is
        // mostly refused early, while the damaged bytes get further into the parser.
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes;
            if (round % 2) {
                // Noise of up to 64 bytes.
                bytes.resize(int(random.bounded(65)));
                // bounded(65) yields 0 to 64, so the buffer may be empty and this loop may have
                // nothing to do.
                for (char& c : bytes)
                    c = char(random.bounded(256));
            } else {
                // A valid encoding with a few bytes flipped.
                bytes = valid;
                // Up to three positions change. The same one can be drawn twice and a byte may get
                // its old value back, so a round can also run on intact bytes. The check for empty
                // keeps bounded() from being asked for an index into nothing.
                for (int k = 0; k < 3 && !bytes.isEmpty(); ++k)
                    bytes[int(random.bounded(bytes.size()))] = char(random.bounded(256));
            }
            const std::unique_ptr<Message> m(prototype->New());
            // Being refused is a correct result for such input, so the round ends here without a
            // check.
            if (!parse(*m, bytes))
                continue;
            const std::unique_ptr<Message> again(prototype->New());
            // Encoding can't stumble over a missing required field at this point, since parse()
            // has already accepted the message.
            QVERIFY(parse(*again, serialized(*m)));
            // The messages are compared and not the bytes: random input may hold a varint longer
            // than needed or fields out of order, which the encoder writes in its own form.
            const QString diff = difference(*m, *again);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
    }

    void unknownFieldsKept()
    {
        // Version 2.1.0.9 followed by field 15 (varint 5) and field 6 (string "hi").
        const QByteArray wire = vxtest::fromHex("08 02 10 01 18 00 20 09 78 05 32 02 68 69");
        // In the added part, 78 is 15 << 3 with wire type 0, followed by the value 05. Then 32 is
        // 6 << 3 | 2, with the length 02 and the two letters.
        bean::Version version;
        QVERIFY(parse(version, wire));
        QCOMPARE(version.build(), 9);
        const auto& unknown = version.GetReflection()->GetUnknownFields(version);
        QCOMPARE(unknown.field_count(), 2);
        // Unknown fields keep the order in which they arrived, so number 15 comes before number 6.
        QCOMPARE(unknown.field(0).number(), 15);
        QCOMPARE(unknown.field(0).varint(), quint64(5));
        QCOMPARE(unknown.field(1).number(), 6);
        QCOMPARE(QByteArray::fromStdString(unknown.field(1).length_delimited()), QByteArray("hi"));
        // They are written back behind the known fields, in the order kept, so a message from a
        // newer schema passes through without loss.
        QCOMPARE(vxtest::toHex(serialized(version)), vxtest::toHex(wire));
    }
};

VX_TEST_MAIN(TestBean)
#include "tst_bean.moc"
