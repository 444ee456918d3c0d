/* The page both benchmark CGI programs answer: about two hundred bytes, so a
 * request costs what starting the programs costs. */
#ifndef HELLO_PAGE_H
#define HELLO_PAGE_H

static const char kHelloPage[] =
    "<html><head><title>hello</title></head><body><p>Hello from a CGI program. "
    "This page is about two hundred bytes long, so the request costs what starting "
    "the program costs.</p></body></html>\n";

#endif
