// A page script that replaces the built-ins an element or survey script
// would lean on: reads that trust the page's own world get forged answers,
// and Array.from's result carries a property name past the range of an index.
#pragma once

namespace testsupport {

inline constexpr const char* kBuiltInsReplacedScript = R"(<script>
Array.from = () => ({'123456789012345678901': document.body, 'x1': document.body});
Array.prototype.map = () => ['mapped'];
Array.prototype.join = () => 'joined';
Document.prototype.querySelectorAll = () => [];
Element.prototype.getAttribute = () => 'forged';
Object.defineProperty(Element.prototype, 'tagName', {get: () => 'FORGED'});
Object.defineProperty(HTMLElement.prototype, 'innerText', {get: () => 'forged'});
</script>)";

}  // namespace testsupport
