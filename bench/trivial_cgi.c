/* The smallest CGI program: a fixed page, nothing read. What a web server
   gives it is the most any CGI program can get. */
#include <unistd.h>

int main(void) {
    static const char reply[] = "Content-Type: text/html\r\n\r\n<p>hello</p>\n";
    return write(1, reply, sizeof reply - 1) == (ssize_t)(sizeof reply - 1) ? 0 : 1;
}
