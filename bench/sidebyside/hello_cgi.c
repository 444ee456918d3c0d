/* The CGI program lighttpd's mod_cgi runs in the side-by-side benchmark. */
#include <stdio.h>

#include "hello_page.h"

int main(void)
{
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    fputs(kHelloPage, stdout);
    return 0;
}
