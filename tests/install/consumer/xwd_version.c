/* Prints the C API's version (xwdimage_version). */
#include <stdio.h>

#include <xwdimage/xwdimage.h>

int main(void) {
    puts(xwdimage_version());
    return 0;
}
