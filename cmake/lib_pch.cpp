// The owner of the libraries' shared precompiled header.
namespace bx {}
