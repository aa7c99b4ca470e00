// Owners for libcurl's easy handles, lists and strings.
#pragma once

#include <curl/curl.h>

#include "common/ScopedOwner.h"

namespace zmbr {

using ScopedCurl = ScopedOwner<OwnerTraits<CURL*, curl_easy_cleanup>>;
using ScopedCurlList = ScopedOwner<OwnerTraits<curl_slist*, curl_slist_free_all>>;
using ScopedCurlUrl = ScopedOwner<OwnerTraits<CURLU*, curl_url_cleanup>>;
// A string that libcurl allocated (curl_url_get and the like).
using ScopedCurlString = ScopedOwner<OwnerTraits<char*, curl_free>>;

}  // namespace zmbr
