#pragma once

#include <QByteArray>

#include <zlib.h>

// Runs deflate with the given flush until it asks for more input, handing each piece it
// produced to sink (a callable taking data and length, false when it could not take them).
template<typename Sink>
bool deflateOutput(z_stream &stream, QByteArray &buffer, int flush, Sink sink)
{
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        const qint64 produced = buffer.size() - qint64(stream.avail_out);
        if (produced > 0 && !sink(buffer.constData(), produced))
            return false;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}
