/*
 * Puts the prefix for the link's type before the caption; mail also appends its subject, even an
 * empty one.
 */
#include "UrlAddress.h"

std::string UrlAddress(TUrlType type, const std::string& caption, const std::string& customPrefix,
                       const std::string& mailSubject)
{
    switch (type) {
    case TUrlType::Http: return "http://" + caption;
    case TUrlType::Mail: return "mailto:" + caption + "?Subject=" + mailSubject;
    case TUrlType::Ftp: return "ftp://" + caption;
    case TUrlType::Custom: return customPrefix + caption;
    }
    // Reached only by a value outside the enum.
    return caption;
}
