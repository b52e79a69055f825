/*
 * Creates memory BIOs, empty or filled from bytes, and frees their whole chain.
 */
#include "bio.h"

namespace HKV {

Bio::Bio()
    : _bio(BIO_new(BIO_s_mem()))
{ }

Bio::Bio(const QByteArray &contents)
    : Bio()
{
    BIO_write(_bio, contents.constData(), int(contents.size()));
}

Bio::~Bio()
{
    BIO_free_all(_bio);
}

} // namespace HKV
