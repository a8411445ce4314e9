// Content management: a placeholder with no state or operations yet; nothing creates one.
#pragma once

namespace velk::content {

class ContentManager {};

} // namespace velk::content
