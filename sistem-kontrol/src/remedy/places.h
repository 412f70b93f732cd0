// The five places that the system check's texts name, given by the desktop
// program from its build settings (the system check reads none itself).
#pragma once

#include <string>
#include <string_view>

namespace dravik_sistem_kontrol::remedy {

struct ProductPlaces {
  std::string web;      // the product's web domain
  std::string api;      // the host name of the API server
  std::string status;   // the host name of the status page
  std::string app;      // the host name of the web application
  std::string support;  // the support e-mail address
};

// `text` with "{web}", "{api}", "{status}", "{app}" and "{support}" replaced
// by the places; every other byte is copied.
std::string fill_places(std::string_view text, const ProductPlaces& places);

}  // namespace dravik_sistem_kontrol::remedy
