#pragma once

#include "serverexchange.h"

namespace HKV::TestServer {

// Other valid wordings of the same WebDAV answers, as other servers send them: what a client
// must read alike. All off, the server words its answers as it always did.
struct DavForms
{
    enum class Prefix {
        Short, // "d:" throughout
        Upper, // "D:" throughout
        Default, // the default namespace, no prefix
        LiveProperties, // "D:" for the structure, "lp1:" (also "DAV:") for the properties
    };
    Prefix prefix = Prefix::Short;
    bool weakEtags = false; // every entity tag marked weak, in listings and headers
    bool quotesAsEntities = false; // an etag's quotes in a listing written as "&quot;"
    // Hrefs, once reworded by any of these, leave the sub-delimiters, ":" and "@" bare ("+" as
    // it is) where the server's own words escape them.
    bool lowerCaseEscapes = false; // hrefs escape with lower-case hex digits
    bool escapeEverything = false; // hrefs escape every character but letters, digits and "/"
    bool folderHrefsWithoutSlash = false; // a collection's href does not end with "/"
    // A PROPFIND of a collection without its trailing "/" is redirected (301) to the address
    // with it, by a relative Location.
    bool redirectFolderWithoutSlash = false;
    // Bodies are sent gzip-compressed to a client that accepts it (whole answers only), and
    // the ETag header of such an answer gets "-gzip" within its quotes, as a compressing
    // front of a web server does.
    bool gzip = false;
    // A request whose target holds characters RFC 3986 allows only escaped ("[" and "]" in a
    // path) is refused (400), as strict HTTP servers refuse it; so is one whose "Destination"
    // header is neither an absolute URI nor an absolute path by RFC 3986.
    bool strictRequestTargets = false;

    bool refusesTarget(const QUrl &url) const;
    bool refusesDestination(const ServerRequest &request) const;

    bool rewordsAnswers() const
    {
        return prefix != Prefix::Short || weakEtags || quotesAsEntities || lowerCaseEscapes || escapeEverything
                || folderHrefsWithoutSlash || gzip;
    }

    // Rewords an answer the server made in its own forms to the request.
    void apply(const ServerRequest &request, ServerResponse &response) const;
};

} // namespace HKV::TestServer
