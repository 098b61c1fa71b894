// Parses peer bytes as each bean message. Byte 0 picks the message type, the rest is the body.
// A body that parses must serialize again and parse back to an equal message with the same
// bytes: the command channel parses with required fields enforced, the touch channel parses
// and re-serializes partial messages, and both paths are run.

#include "proto/VXProto.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

// Every top-level message of the schema, so a message added later is fuzzed without a change here.
std::vector<const Message*> prototypes;

void roundTrip(const Message& message, bool partial)
{
    const size_t size = message.ByteSizeLong();
    CHECK(size <= INT_MAX);
    const int n = static_cast<int>(size);
    std::string bytes(size, '\0');
    const bool serialized = partial ? message.SerializePartialToArray(bytes.data(), n)
                                    : message.SerializeToArray(bytes.data(), n);
    CHECK(serialized);

    std::unique_ptr<Message> again(message.New());
    const bool parsed = partial ? again->ParsePartialFromArray(bytes.data(), n)
                                : again->ParseFromArray(bytes.data(), n);
    CHECK(parsed);
    CHECK(MessageDifferencer::Equals(message, *again));
    CHECK(again->ByteSizeLong() == size);
    std::string bytesAgain(size, '\0');
    CHECK(again->SerializePartialToArray(bytesAgain.data(), n));
    CHECK(bytesAgain == bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A failed parse logs the missing required fields; the fuzzer hits that constantly.
    google::protobuf::SetLogHandler(nullptr);
    const google::protobuf::FileDescriptor* file = bean::Version::descriptor()->file();
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    for (int i = 0; i < file->message_type_count(); ++i)
        prototypes.push_back(factory->GetPrototype(file->message_type(i)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > INT_MAX)
        return 0;
    const Message* prototype = prototypes[data[0] % prototypes.size()];
    const uint8_t* body = data + 1;
    const int bodySize = static_cast<int>(size - 1);

    std::unique_ptr<Message> full(prototype->New());
    const bool fullParsed = full->ParseFromArray(body, bodySize);
    if (fullParsed) {
        CHECK(full->IsInitialized());
        roundTrip(*full, false);
    }

    std::unique_ptr<Message> partial(prototype->New());
    const bool partialParsed = partial->ParsePartialFromArray(body, bodySize);
    // Enforcing required fields can only reject more, never read the bytes differently.
    CHECK(partialParsed || !fullParsed);
    if (partialParsed) {
        if (fullParsed)
            CHECK(MessageDifferencer::Equals(*full, *partial));
        roundTrip(*partial, true);
    }
    return 0;
}
