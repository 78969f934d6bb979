# Asset embedding: the build's own asset generator (apps/desktop/config) turns a folder of built
# pages into a library.

# vl_asset_table(<name> DIST <folder> [DEPENDS files...])
# Makes the library vl_assets_<name> from the files under <folder>; its header is
# <vl/assets/<name>.hpp>, declaring vl::assets::<name>(). DEPENDS names what, once rebuilt, means
# the folder changed (the file names in a page build are content hashes, unknown beforehand).
# The blob's section directives follow the target's object format.
if(WIN32)
  set(VL_OBJECT_FORMAT coff)
else()
  set(VL_OBJECT_FORMAT elf)
endif()

function(vl_asset_table name)
  cmake_parse_arguments(A "" "DIST" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_assets)
  add_custom_command(
    OUTPUT ${out}/${name}_assets.cpp ${out}/${name}_assets.bin ${out}/include/vl/assets/${name}.hpp
    COMMAND vl_assetgen --dist ${A_DIST} --out ${out} --name ${name} --object-format ${VL_OBJECT_FORMAT}
    DEPENDS vl_assetgen ${A_DEPENDS}
    COMMENT "Embedding ${A_DIST} as the asset table ${name}"
    VERBATIM)
  add_library(vl_assets_${name} STATIC ${out}/${name}_assets.cpp)
  target_include_directories(vl_assets_${name} PUBLIC ${out}/include)
  target_link_libraries(vl_assets_${name} PUBLIC vl_config)
endfunction()
