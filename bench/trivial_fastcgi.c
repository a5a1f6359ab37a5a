/* The floor of the FastCGI figures: a responder that does nothing but
 * answer every request with a fixed page of a given size, through the same
 * library the program uses. Built -O2 -static by scripts/bench-fastcgi. */
#include <fcgiapp.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const int size = argc > 1 ? atoi(argv[1]) : 4096;
    char* page = malloc((size_t)size + 1);
    if (page == NULL)
        return 1;
    memset(page, 'x', (size_t)size);
    page[size] = 0;
    FCGX_Request request;
    if (FCGX_Init() != 0 || FCGX_InitRequest(&request, 0, 0) != 0)
        return 1;
    while (FCGX_Accept_r(&request) >= 0) {
        FCGX_PutS("Content-type: text/html\n\n", request.out);
        FCGX_PutStr(page, size, request.out);
        FCGX_Finish_r(&request);
    }
    return 0;
}
