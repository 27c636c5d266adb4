#pragma once
#include <string>

enum class TUrlType { Http, Mail, Ftp, Custom };

// The address a link label opens, built from its caption.
std::string UrlAddress(TUrlType type, const std::string& caption, const std::string& customPrefix,
                       const std::string& mailSubject);
