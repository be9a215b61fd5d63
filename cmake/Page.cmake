# The page: built by Vite from frontend/ into this build folder (so that
# several build folders never write the same files) and embedded into
# korvel_platform under the keys page/index.html, page/assets/index.js and
# page/assets/index.css.
find_program(KORVEL_NODE node)
find_program(KORVEL_NPM npm)
if(NOT KORVEL_NODE OR NOT KORVEL_NPM)
  message(FATAL_ERROR
    "Node.js and npm are needed to build the page in frontend/, but "
    "node or npm was not found on the PATH. Install them with scripts/install-deps "
    "(Debian packages nodejs and npm), then configure again.")
endif()

set(KORVEL_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(KORVEL_PAGE_FILES
  ${KORVEL_PAGE_DIR}/index.html
  ${KORVEL_PAGE_DIR}/assets/index.js
  ${KORVEL_PAGE_DIR}/assets/index.css)
set(frontend ${CMAKE_CURRENT_SOURCE_DIR}/frontend)
file(GLOB_RECURSE KORVEL_PAGE_SOURCES CONFIGURE_DEPENDS ${frontend}/src/*)
add_custom_command(
  OUTPUT ${KORVEL_PAGE_FILES}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-page ${KORVEL_PAGE_DIR}
  DEPENDS ${KORVEL_PAGE_SOURCES}
    ${frontend}/index.html ${frontend}/package.json ${frontend}/package-lock.json
    ${frontend}/vite.config.ts ${frontend}/tsconfig.json
    ${frontend}/scripts/contract-types.mjs
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/bridge/contract.json
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-page
  COMMENT "Building the page (npm run build)"
  VERBATIM)
add_custom_target(korvel_page DEPENDS ${KORVEL_PAGE_FILES})
add_dependencies(korvel_platform korvel_page)
korvel_embed(korvel_platform BASE ${KORVEL_PAGE_DIR} PREFIX page FILES ${KORVEL_PAGE_FILES})
