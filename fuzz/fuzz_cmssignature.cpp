// A detached CMS signature (DER) over encrypted-folder metadata, verified against the certificate
// of the user who should have made it.

#include "clientsideencryption.h"
#include "fuzzsupport.h"

using namespace HKV;

namespace {
// The certificate whose key made the seed signatures over signedData.
const QByteArray trusted = QByteArrayLiteral("-----BEGIN CERTIFICATE-----\n"
                                             "MIICnzCCAYcCCQC2Er1UL+kmOTANBgkqhkiG9w0BAQsFADARMQ8wDQYDVQQDDAZz\n"
                                             "ZXJ2ZXIwIBcNMjYxMjE5MTcyNDA4WhgPMjEyNjExMjUxNzI0MDhaMBAxDjAMBgNV\n"
                                             "BAMMBWFsaWNlMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEArNAhHaOZ\n"
                                             "7+MBY2ezNg+yD0UpsAndGfnC8916fiveYwNKSRaKgqdFVTvL+2/xLwExPzE7t4j7\n"
                                             "u5wyG2O1a0hmcUqE9NxOtf4QDqIe3WIEvm7I6ZL9PHvz+eB5KQnjoMqhXL0nw19Q\n"
                                             "g9F/rISZM9t6SJlk46tpmJXsDMGqs+/pIDP7t/t19yTh7a2FWs3fVBCEj6Ek8Emh\n"
                                             "s8vtYtLvDO1Ua9qQaINVzRVbvVst7/YWvXZfBI4VieHDOHcB8z1kIx2aGtWLd/Jb\n"
                                             "LiqvWOcKlWkKk5BhasC70VecHytEDTOEn1gW4siSOnipsEOMNwPqSQ2iKoLnz2LY\n"
                                             "OQ2qksDml9/c0QIDAQABMA0GCSqGSIb3DQEBCwUAA4IBAQB955+mfmMXuFmRXYM4\n"
                                             "czABQj4kWNQwv7BXp5K5QsxHM9wcskN/4PKiH0DaMz2hJ/yUle2oWuZo3zsogRxG\n"
                                             "CoR0WQ/515pfvz4gLQ7WH20UaV3kOcEGCCCsveWFZzUPTnV7CuUKOfPASAFGbCwl\n"
                                             "tzlNAxmPW+BjARflSNJzDPywYZ2JfF5cXCrWOrYxo3SEHdNav0OAC5xBi2GPOmVB\n"
                                             "JNPlQTEeIg9ZPeVlNX8SHTrB8aBXDKvsjiXhsBRAX98Zk4GFygJmOcy3RM3n5AJO\n"
                                             "59vOwbjj1B5Iu3wqMNnGmoTC38PXmPORsmoyRv9JzoD+PfAZcjluQJal6+1yz8SV\n"
                                             "29TC\n"
                                             "-----END CERTIFICATE-----\n");
// The seed signatures cover exactly these bytes, so changing even a space here would stop them
// from verifying and leave the accepted path without a starting point.
const QByteArray signedData = QByteArrayLiteral("{\"metadata\":{\"version\":\"2.0\"}}");
} // namespace

// Treats the input as the signature and keeps data and certificates fixed, then verifies it up to
// three times: with the trusted certificate in the list, with an empty list, and, if the first
// attempt succeeded, over altered data. The first result is not asserted, because both outcomes
// are legitimate for arbitrary input; it only decides whether the last check applies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once and shared by all inputs; being const, it can only be used through const methods.
    static const ClientSideEncryption e2e;
    const QByteArray signature(reinterpret_cast<const char *>(data), qsizetype(size));
    // The entry ahead of the real certificate is not PEM, so verification has to get past an
    // unreadable entry and still reach the one that can match.
    const bool valid = e2e.verifySignatureCryptographicMessageSyntax(signature, signedData,
                                                                     {QByteArrayLiteral("no certificate"), trusted});
    // Without a trusted certificate nothing verifies, whatever the signature carries itself.
    FUZZ_CHECK(!e2e.verifySignatureCryptographicMessageSyntax(signature, signedData, {}));
    // The added space takes the data from 30 to 31 bytes while its JSON meaning stays the same, so
    // an accepted signature must be bound to the exact bytes and not to the parsed content. A
    // rejected signature says nothing about this, hence the condition.
    if (valid)
        FUZZ_CHECK(!e2e.verifySignatureCryptographicMessageSyntax(signature, signedData + ' ', {trusted}));
    return 0;
}
