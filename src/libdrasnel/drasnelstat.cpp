// drasnel_stat: prints the sync-root registration of a folder and the placeholder record of
// each of its entries. It only reads.

#include "constants.h"
#include "placeholderattributes.h"
#include "registration.h"
#include "textcolumns.h"
#include "xattr.h"

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using namespace Drasnel;
using namespace Drasnel::TextColumns;

namespace {

void printLine(const std::string &line)
{
    // Flushing each line keeps the rows ahead of an error message written to standard error later.
    std::cout << line << std::endl;
}

std::string stateWord(Constants::States state)
{
    // There is no default case because a record may carry a byte without a name: a 7 matches
    // nothing here and yields an empty word, which leaves the column blank.
    switch (state) {
    case Constants::States::Hydrated:
        return "hydrated";
    case Constants::States::Dehydrated:
        return "dehydrated";
    case Constants::States::Hydrating:
        return "hydrating";
    }
    return {};
}

std::string pinStateWord(Constants::PinStates pinState)
{
    switch (static_cast<int>(pinState)) {
    case 0:
        return "unspecified";
    case 1:
        return "hydrated";
    case 2:
        return "dehydrated";
    case 3:
        return "inherited";
    case 4:
        return "excluded";
    }
    return {};
}

std::string registrationLine(const fs::path &path)
{
    // A folder without a usable registration is no reason to stop: the error text takes the place
    // of owner and version, and the entries are still listed.
    const auto registration = Registration::fromAttributes(path, std::nothrow);
    if (!registration)
        return "Drasnel Stat: '" + path.string() + "' (" + registration.error() + ")";
    return "Drasnel Stat: '" + path.string() + "' Owner: '" + registration.owner()
            + "' Drasnel Version: " + std::to_string(registration.version);
}

// The widths must stay equal to those in row(), column by column. The last column has none, since
// nothing follows it.
std::string headerLine()
{
    return alignLeft("Path", 60) + ' ' + alignLeft("Valid", 4) + ' ' + alignLeft("Size", 10) + ' '
            + alignLeft("ActualSize", 10) + ' ' + alignLeft("State", 10) + ' ' + alignLeft("PinState", 10) + ' '
            + alignLeft("Etag", 33) + ' ' + "FileId";
}

std::string row(const fs::path &path)
{
    const std::string name = alignLeft(path.filename().string(), 60);
    const std::string invalidMark = alignCenter("\u274C", 4);
    // An attribute that cannot be read becomes an empty value here, so fromData() judges it like
    // any other bytes.
    const auto value = Xattr::CPP::getxattr(path, Constants::DataAttribute).value_or(std::string());
    std::string decodeError;
    const auto record = PlaceHolderAttributes::fromData(path, std::vector<std::uint8_t>(value.begin(), value.end()),
                                                        std::nothrow, &decodeError);
    // Any local process may write the attribute: show why the record is unusable in its row.
    if (!decodeError.empty())
        return name + ' ' + invalidMark + " Invalid record: " + decodeError;

    // A subdirectory or special file has no size of its own: its column stays blank.
    const auto actualSize = record.realSize(std::nothrow);
    // A record that was decoded but fails validation still shows its values, only with the other
    // mark.
    const std::string mark = record.validate(std::nothrow) ? alignCenter("\u2705", 4) : invalidMark;
    return name + ' ' + mark + ' ' + alignRight(std::to_string(record.size), 10) + ' '
            + alignRight(actualSize ? std::to_string(*actualSize) : std::string(), 10) + ' '
            + alignRight(stateWord(record.state), 10) + ' ' + alignRight(pinStateWord(record.pinstate), 10) + ' '
            + alignLeft(record.etag, 33) + ' ' + record.fileid;
}

// The value is meant to be returned from main(), where -1 reaches the shell as 255.
int fail(const std::string &message)
{
    std::cerr << "drasnel_stat: " << message << std::endl;
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return -1;
    const fs::path path = argv[1];

    std::error_code error;
    // Follows symbolic links, so a link whose target is gone counts as not existing.
    const auto status = fs::status(path, error);
    // Tested before the error code, which may be set for a missing path as well and would then
    // hide this message.
    if (status.type() == fs::file_type::not_found) {
        std::ostringstream quoted;
        // Quotes and backslashes inside the path are escaped, so a"b is printed as "a\"b".
        quoted << std::quoted(path.string());
        printLine(quoted.str() + " does not exist");
        return -1;
    }
    if (error)
        return fail(path.string() + ": " + error.message());

    printLine(registrationLine(path));
    printLine(headerLine());
    if (!fs::is_directory(status)) {
        printLine(row(path));
        return -1;
    }

    fs::directory_iterator it(path, error);
    // Lists one level only, without descending into subfolders. The error is tested before each
    // row, because a failed open or step ends the loop just as the last entry does.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        printLine(row(it->path()));
    // Tells a broken-off listing from a complete one; rows printed before the failure remain.
    if (error)
        return fail(path.string() + ": " + error.message());
    return 0;
}
