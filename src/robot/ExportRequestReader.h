#pragma once

#include "robot/ExportProtocol.h"

#include <QByteArray>
#include <QList>

// Splits one module's byte stream into its requests: [u32 big-endian length][payload]. Each
// module has a reader of its own, so the bytes of two modules never mix. A header may arrive
// in pieces; a length of 0 is no request; a request over the limit is reported and its payload
// skipped as it arrives, never buffered.
class ExportRequestReader
{
public:
    struct Request
    {
        quint32 length = 0;
        QByteArray payload; // empty for a skipped request
        bool skipped = false; // over the limit: reported as its header is read
    };

    explicit ExportRequestReader(quint32 maxLength = ExportProtocol::kMaxRequestLength);

    // Takes the next bytes of the stream and returns what they complete, in order: whole
    // requests, and the headers of skipped ones.
    QList<Request> feed(const char* data, qint64 size);

    // Bytes still owed by the request being read (0 between requests).
    quint32 remaining() const { return mRemaining; }

private:
    const quint32 mMaxLength;
    char mHeader[ExportProtocol::kLengthSize] = {};
    int mHeaderFill = 0;
    bool mInBody = false;
    bool mSkipping = false;
    quint32 mLength = 0;
    quint32 mRemaining = 0;
    QByteArray mPayload;
};
