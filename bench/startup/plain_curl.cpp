// The reference for the one-shot start: a program that only starts libcurl (its global
// set-up and one handle, which loads the same TLS and protocol libraries) and prints a line.
#include <curl/curl.h>

#include <cstdio>

int main() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    CURL* handle = curl_easy_init();
    if (!handle) return 1;
    std::printf("\"%s\"\n", curl_version());
    curl_easy_cleanup(handle);
    curl_global_cleanup();
    return 0;
}
