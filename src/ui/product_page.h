#pragma once

// The product's page on the maker's web site: the caption of the link at the bottom of the
// window and the address that a click opens.
inline constexpr const char* ProductPageUrl = "http://www.example.com/products/QX39M06.html";
