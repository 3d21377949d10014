# udprecv_takes(VAR COMPILE|LINK FLAG): sets the cache variable VAR to
# whether the compiler and the target take FLAG. A warning that calls FLAG
# unused, unsupported or ignored counts as a no; a warning that the
# build's own flags cause does not.
include_guard()
include(CheckCXXSourceCompiles)

function(udprecv_takes var kind flag)
	string(REGEX REPLACE "([][+.*?()^$|])" "\\\\\\1" re "${flag}")
	if(kind STREQUAL "LINK")
		set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
	else()
		set(CMAKE_REQUIRED_FLAGS ${flag})
	endif()
	check_cxx_source_compiles("int main() { return 0; }" ${var}
		FAIL_REGEX "(unused|unsupported|ignor|not supported|unknown|unrecogni[sz]ed)[^\n]*${re}"
		"${re}[^\n]*(unused|unsupported|ignored|not supported)")
endfunction()
