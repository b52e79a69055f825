#pragma once

#include "result.h"

#include <QString>

namespace HKV {

// The failure of a request: its HTTP status (0 without one) and the job's error text.
struct HttpError
{
    int code = 0;
    QString message;
};

template<typename T>
using HttpResult = Result<T, HttpError>;

} // namespace HKV
