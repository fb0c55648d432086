#pragma once

#include "framework/asset_scope.h"

#include <memory>
#include <string>

namespace tovrenic::framework {

// Serves the files inside the asset scope over HTTP on 127.0.0.1, for the page's media: the web
// view's media stack plays only what comes over HTTP. The files live under a secret made for this
// process (`base()`), which only the program's own page is told; a request with a foreign Host, or
// an Origin other than the page's, is refused. Answers byte ranges and allows the page's origin
// to read what it gets (CORS), so canvases that draw the images stay readable.
class AssetServer {
public:
    // Throws AppError when no port of 127.0.0.1 can be had.
    AssetServer(const AssetScope& scope, std::string page_origin);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // Files are at base() + the percent-encoded absolute path.
    std::string base() const;

    struct Server;

private:
    std::unique_ptr<Server> m_server;
};

}
