// Form decoding: a GET query string or a POST body with its CONTENT_LENGTH.
// Input: one byte that chooses the method, then for GET the query string;
// for POST the CONTENT_LENGTH text up to a newline, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "request/request_flow.h"
#include "request/request_flow_internal.h"
#include "request/form.h"
#include "support/memory.h"

namespace {

// Names and values are released one by one with free, the two blocks with freeBlock, and the pairs
// must go before the array that holds them. The reset leaves no pointer to released memory.
void releaseForm(FormParameters* form) {
    for (int i = 0; i < form->pairCount; ++i) {
        std::free(form->pairs[i].name);
        std::free(form->pairs[i].value);
    }
    freeBlock(form->pairs);
    freeBlock(form->lastName);
    *form = FormParameters{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool post = (data[0] & 1) != 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* body = nullptr;
    std::FILE* realInput = stdin;
    if (post) {
        const std::size_t lineEnd = rest.find('\n');
        std::string length = rest.substr(0, lineEnd);
        const std::string bytes = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);
        length = length.substr(0, length.find('\0'));
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
        setenv("CONTENT_LENGTH", length.c_str(), 1);
        body = bytes.empty() ? std::fopen("/dev/null", "rb")
                             : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        if (body == nullptr)
            return 0;
        stdin = body;
        FormParameters form{};
        (void)readRequestForm(&form);  // a rejected body leaves the form empty, which is read all the same
        stdin = realInput;
        std::fclose(body);
        getParameter(&form, "");
        getParameter(&form, "control");
        getParameter(&form, "control");
        releaseForm(&form);
        return 0;
    }
    rest = rest.substr(0, rest.find('\0'));
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", rest.c_str(), 1);
    FormParameters form{};
    (void)readRequestForm(&form);  // likewise
    char url[selfUrlSize];
    char loggedUrl[logUrlSize];
    buildSelfUrl(&form, "/cgi-bin/gallery.cgi", url, loggedUrl);
    getParameter(&form, "");
    readPagingField(getParameter(&form, "base"), 0, 0);
    releaseForm(&form);
    return 0;
}
