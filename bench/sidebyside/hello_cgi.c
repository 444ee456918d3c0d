/* The CGI program lighttpd's mod_cgi runs in the side-by-side benchmark: an
 * answer of about 200 bytes, the same page Nimbra's benchmark program sends
 * through Gatehand. */
#include <stdio.h>

int main(void)
{
    static const char page[] =
        "<html><head><title>hello</title></head><body><p>Hello from a CGI program. "
        "This page is about two hundred bytes long, so the request costs what starting "
        "the program costs.</p></body></html>\n";
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    fputs(page, stdout);
    return 0;
}
