/*
 * Collects quads in client-memory arrays and turns finished vertex data into GPU objects. A push
 * makes room first, claims the index quad_count, then writes coordinates, colours and any normals
 * at that index, so one number locates a quad in the parallel arrays. The draw_list half compiles
 * plain vertex arrays into display lists or copies them into one buffer object, and draws them
 * back. Buffer offsets are not stored: upload and draw each compute them with draw_list_layout_for
 * from the mesh's flags, split and vertex type, so these must not change between an upload and its
 * draws.
 */
#include "view/tesselator.h"

#include "core/log.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Resizes one array to `elements`; an allocation failure ends the program with
// the one fatal text naming the operation that needed the memory.
template <typename T>
void grow_array(std::vector<T>& v, size_t elements, const char* operation) {
    // resize keeps the quads already written and zero-fills the new tail, so a mesh can grow while
    // it is being built. The storage may move, so a pointer from data() must be taken after
    // growing.
    try {
        v.resize(elements);
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC(operation);
    }
}

// The arrays of the active vertex type must cover quad_capacity quads. A caller
// may switch vertex_type after tesselator_create, so the float array is made
// on the first push that needs it.
void fit_vertex_array(tesselator& t, const char* operation) {
    // Twelve coordinates per quad: capacity 128 needs 1536 elements. The product is taken in
    // size_t so that a large capacity does not wrap at 32 bits.
    size_t want = static_cast<size_t>(t.quad_capacity) * 12;
    if (t.vertex_type == TESSELATOR_VERTEX_I16) {
        if (t.vertices.size() < want)
            grow_array(t.vertices, want, operation);
    } else if (t.vertices_f32.size() < want) {
        // The int16 array is given up only while no quad is counted.
        if (t.quad_count == 0)
            std::vector<int16_t>().swap(t.vertices);  // never used by a float mesh
        grow_array(t.vertices_f32, want, operation);
    }
}

// The caller has already claimed quad q and grown the arrays. Colours take 16 bytes per quad and
// normals 12, so quad 3 fills colour bytes 48 to 63 and normal bytes 36 to 47.
void put_colors_and_normals(tesselator& t, uint32_t q) {
    uint8_t* c = t.colors.data() + static_cast<size_t>(q) * 16;
    for (int i = 0; i < 4; i++)
        std::memcpy(c + 4 * i, &t.color, 4);
    if (t.has_normals) {
        int8_t* n = t.normals.data() + static_cast<size_t>(q) * 12;
        for (int i = 0; i < 4; i++)
            std::memcpy(n + 3 * i, t.normal, 3);
    }
}

// Corners of each cube face as 0/1 offsets (x, y, z) times the edge length,
// wound counter-clockwise seen from outside.
constexpr float CUBE_FACES[6][12] = {
    {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0},  // -x
    {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1},  // +x
    {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1},  // -y (bottom)
    {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0},  // +y (top)
    {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0},  // -z
    {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},  // +z
};

GLenum gl_vertex_type(int vertex_type) { return vertex_type == TESSELATOR_VERTEX_I16 ? GL_SHORT : GL_FLOAT; }
// Both quad types use four consecutive vertices per face; in the points type each vertex stands
// alone.
GLenum gl_primitive(int vertex_type) { return vertex_type == TESSELATOR_POINTS_F32 ? GL_POINTS : GL_QUADS; }

}  // namespace

// Can also restart a used tesselator. The current colour and normal stay as they were, but
// vertex_type goes back to int16, so a float mesh must set its type after this call.
void tesselator_create(tesselator& t, bool with_normals) {
    t.quad_count = 0;
    t.quad_capacity = TESSELATOR_INITIAL_QUADS;
    t.vertex_type = TESSELATOR_VERTEX_I16;
    t.has_normals = with_normals ? 1 : 0;
    std::vector<float>().swap(t.vertices_f32);
    t.vertices.clear();
    t.colors.clear();
    t.normals.clear();
    grow_array(t.vertices, TESSELATOR_INITIAL_QUADS * 12, "tesselator_create");
    grow_array(t.colors, TESSELATOR_INITIAL_QUADS * 16, "tesselator_create");
    if (with_normals)
        grow_array(t.normals, TESSELATOR_INITIAL_QUADS * 12, "tesselator_create");
    else
        std::vector<int8_t>().swap(t.normals);
}

// Swapping with an empty temporary gives the memory back, where clear would keep the capacity.
// vertex_type and has_normals survive, so a later push starts again with the same kind of mesh.
void tesselator_free(tesselator& t) {
    std::vector<int16_t>().swap(t.vertices);
    std::vector<float>().swap(t.vertices_f32);
    std::vector<int8_t>().swap(t.normals);
    std::vector<uint8_t>().swap(t.colors);
    t.quad_count = 0;
    t.quad_capacity = 0;
}

void tesselator_check_space(tesselator& t) {
    // The vertex array is checked even when there is room, because the type may have been switched
    // since the last growth. Colours and normals do not depend on the type.
    if (t.quad_count < t.quad_capacity) {
        fit_vertex_array(t, "tesselator_check_space");
        return;
    }
    // A freed (or never created) tesselator starts again at the initial size.
    t.quad_capacity = t.quad_capacity ? t.quad_capacity * 2 : TESSELATOR_INITIAL_QUADS;
    // The arrays grow together: a full mesh of 128 quads goes to 256, which is 3072 coordinates,
    // 4096 colour bytes and, with normals, 3072 normal bytes.
    size_t quads = t.quad_capacity;
    fit_vertex_array(t, "tesselator_check_space");
    grow_array(t.colors, quads * 16, "tesselator_check_space");
    if (t.has_normals)
        grow_array(t.normals, quads * 12, "tesselator_check_space");
}

// With 100 of 128 quads used and 300 wanted, 28 free are too few, 256 leaves 156, and 512 leaves
// 412, which ends the loop. The subtraction relies on quad_count never exceeding quad_capacity.
// The test for zero capacity gives a freed tesselator its arrays even when 0 quads are requested.
void tesselator_reserve(tesselator& t, uint32_t quads) {
    while (t.quad_capacity - t.quad_count < quads || t.quad_capacity == 0) {
        // The real count is set aside, because check_space grows only when the count has reached
        // the capacity, and is restored before the free room is tested again.
        uint32_t count = t.quad_count;
        t.quad_count = t.quad_capacity;  // full: check_space doubles
        tesselator_check_space(t);
        t.quad_count = count;
    }
    // Needed when the loop had nothing to do but vertex_type was switched after the last growth.
    fit_vertex_array(t, "tesselator_check_space");
}

// vertex_type must be int16: check_space sizes only the array of the active type, and this writes
// to the int16 one without testing.
void tesselator_push_quad_i16(tesselator& t, const int16_t coords[12]) {
    tesselator_check_space(t);
    uint32_t q = t.quad_count++;
    std::memcpy(t.vertices.data() + static_cast<size_t>(q) * 12, coords, 12 * sizeof(int16_t));
    put_colors_and_normals(t, q);
}

// vertex_type must be a float type before this call, since only then does check_space size
// vertices_f32 for quad q.
void tesselator_push_quad_f32(tesselator& t, const float coords[12]) {
    tesselator_check_space(t);
    uint32_t q = t.quad_count++;
    std::memcpy(t.vertices_f32.data() + static_cast<size_t>(q) * 12, coords, 12 * sizeof(float));
    put_colors_and_normals(t, q);
}

// Each colour word is copied byte for byte, so it must be laid out as tesselator_rgba makes it.
// The current colour is neither read nor changed, but the current normal still applies if the mesh
// has normals.
void tesselator_push_quad_i16_colors(tesselator& t, const int16_t coords[12], const uint32_t colors[4]) {
    tesselator_check_space(t);
    uint32_t q = t.quad_count++;
    std::memcpy(t.vertices.data() + static_cast<size_t>(q) * 12, coords, 12 * sizeof(int16_t));
    std::memcpy(t.colors.data() + static_cast<size_t>(q) * 16, colors, 16);
    if (t.has_normals) {
        int8_t* n = t.normals.data() + static_cast<size_t>(q) * 12;
        for (int i = 0; i < 4; i++)
            std::memcpy(n + 3 * i, t.normal, 3);
    }
}

void tesselator_push_cube_face(tesselator& t, int face, float x, float y, float z, float size) {
    if (face < 0 || face > 5)
        face = 0;
    const float* corner = CUBE_FACES[face];
    float coords[12];
    for (int v = 0; v < 4; v++) {
        coords[3 * v + 0] = x + corner[3 * v + 0] * size;
        coords[3 * v + 1] = y + corner[3 * v + 1] * size;
        coords[3 * v + 2] = z + corner[3 * v + 2] * size;
    }
    tesselator_push_quad_f32(t, coords);
}

void tesselator_draw_arrays(const tesselator& t) {
    if (t.quad_count == 0)
        return;
    const void* vertices = t.vertex_type == TESSELATOR_VERTEX_I16 ? static_cast<const void*>(t.vertices.data())
                                                                  : static_cast<const void*>(t.vertices_f32.data());
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // These are client addresses, which GL accepts as such only while no buffer is bound to
    // GL_ARRAY_BUFFER; the draw_list functions unbind theirs after use.
    glVertexPointer(3, gl_vertex_type(t.vertex_type), 0, vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t.colors.data());
    if (t.has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t.normals.data());
    }
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(t.quad_count * 4));
    if (t.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// ---- draw_list --------------------------------------------------------------------

int draw_list_parse_major(const char* version) {
    // glGetString returns null on failure, for instance without a current context. That counts as
    // version 1, which selects display lists.
    if (!version)
        return 1;
    int major = 0;
    bool digits = false;
    // Stops at the first character that is not a digit, so 4.6.0 gives 4 and a text starting with
    // a letter gives 1. The bound of 1000 ends the loop before int can overflow: 99999 stops at
    // 9999.
    for (const char* p = version; *p >= '0' && *p <= '9' && major < 1000; p++) {
        major = major * 10 + (*p - '0');
        digits = true;
    }
    return digits ? major : 1;
}

bool draw_list_mode_buffers(int gl_major, bool force_displaylist) { return gl_major >= 2 && !force_displaylist; }

// Eight int16 vertices with colours and texture coordinates, split at 4: positions take 48 bytes,
// the colours of vertices 4 to 7 run from 48 to 64, and the texture coordinates of 0 to 3 from 64
// to 80. A negative n is laid out like 0.
draw_list_layout draw_list_layout_for(int32_t n, int vertex_type, bool colors, bool normals, bool texcoords,
                                      int32_t split) {
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    draw_list_layout l{};
    // Attributes are dropped only when both kinds are present; otherwise each vertex keeps its own
    // and the split does not affect the layout.
    const bool parts = colors && texcoords && split > 0;
    l.colored_from = parts ? std::min(split, static_cast<int32_t>(count)) : 0;
    l.textured_to = parts ? l.colored_from : static_cast<int32_t>(count);
    l.vertex_size = vertex_type == TESSELATOR_VERTEX_I16 ? 3 * sizeof(int16_t) : 3 * sizeof(float);
    l.color_offset = count * l.vertex_size;
    l.normal_offset = l.color_offset + (colors ? (count - static_cast<size_t>(l.colored_from)) * 4 : 0);
    // Texture coordinates are int16 pairs: started on a 2-byte boundary.
    l.texcoord_offset = (l.normal_offset + (normals ? count * 3 : 0) + 1) & ~size_t{1};
    // Five unsplit int16 vertices with everything: positions end at 30, colours at 50 and normals
    // at 65, so texture coordinates start at 66 and the total is 86.
    l.total = texcoords ? l.texcoord_offset + static_cast<size_t>(l.textured_to) * 2 * sizeof(int16_t)
                        : l.normal_offset + (normals ? count * 3 : 0);
    return l;
}

bool draw_list_needs_storage(int32_t allocated, int32_t n) { return allocated < n; }

int draw_list_detect_version() {
    draw_list_gl_major = draw_list_parse_major(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    return draw_list_gl_major;
}

void draw_list_create(draw_list& mesh, bool buffer_mode) {
    // A second call would overwrite the GL name and leak its object.
    if (mesh.created)
        return;
    mesh.buffer_mode = buffer_mode ? 1 : 0;
    if (mesh.buffer_mode) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        mesh.buffer = name;
    } else {
        mesh.list = glGenLists(1);
    }
    // Zero makes the next upload of one or more vertices allocate storage, whatever stored_bytes
    // still holds from an earlier buffer.
    mesh.allocated = 0;
    mesh.vertex_count = 0;
    mesh.created = 1;
}

// buffer_mode decides which kind of name is deleted, so it must not change while created is set.
// It survives along with the attribute flags and split, and a later upload makes the object anew
// in the same mode.
void draw_list_destroy(draw_list& mesh) {
    if (!mesh.created)
        return;
    if (mesh.buffer_mode) {
        GLuint name = mesh.buffer;
        glDeleteBuffers(1, &name);
    } else {
        glDeleteLists(mesh.list, 1);
        if (mesh.list2)
            glDeleteLists(mesh.list2, 1);
        mesh.list2 = 0;
    }
    mesh.list = 0;
    mesh.buffer = 0;
    mesh.allocated = 0;
    mesh.vertex_count = 0;
    mesh.created = 0;
}

void draw_list_upload(draw_list& mesh, int32_t n, int vertex_type, const uint8_t* colors, const void* vertices,
                      const int8_t* normals, const int16_t* texcoords) {
    if (n < 0)
        n = 0;
    if (!mesh.created)
        draw_list_create(mesh, mesh.buffer_mode);
    // Saved before allocated is raised: the storage test below compares n with the old size, and
    // against the raised value it would never ask for more.
    int32_t old_allocated = mesh.allocated;
    mesh.vertex_count = n;
    if (n > mesh.allocated)
        mesh.allocated = n;
    // Buffer layout goes by the flags alone, so a set flag with a null array still reserves its
    // region, and nothing is written there.
    bool use_colors = mesh.has_colors && colors;
    bool use_normals = mesh.has_normals && normals;
    bool use_texcoords = mesh.has_texcoords && texcoords;

    if (!mesh.buffer_mode) {
        // Client array state is not recorded in a list: the arrays are read
        // while compiling, so the list keeps its own copy of the data.
        glEnableClientState(GL_VERTEX_ARRAY);
        if (use_colors)
            glEnableClientState(GL_COLOR_ARRAY);
        if (use_normals)
            glEnableClientState(GL_NORMAL_ARRAY);
        if (use_texcoords)
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (n > 0) {
            if (use_colors)
                glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
            glVertexPointer(3, gl_vertex_type(vertex_type), 0, vertices);
            if (use_normals)
                glNormalPointer(GL_BYTE, 0, normals);
            if (use_texcoords)
                glTexCoordPointer(2, GL_SHORT, 0, texcoords);
        }
        // A split mesh is drawn in two passes with different state: a list
        // each, each compiled with only the arrays its part draws with.
        const int32_t split = std::clamp(mesh.split, 0, n);
        const bool parts = split > 0 && use_colors && use_texcoords;
        if (split > 0 && !mesh.list2)
            mesh.list2 = glGenLists(1);
        // Compiling under an existing name replaces the old contents, so uploading 0 vertices
        // leaves an empty list.
        glNewList(mesh.list, GL_COMPILE);
        // Client array switches act at once and are not recorded, while glColor4ub is. The
        // vertices are thus compiled without their own colours, and the list sets white when it is
        // called.
        if (parts) {
            glDisableClientState(GL_COLOR_ARRAY);
            glColor4ub(255, 255, 255, 255);
        }
        if (split > 0 || n > 0)
            glDrawArrays(gl_primitive(vertex_type), 0, split > 0 ? split : n);
        glEndList();
        if (parts) {
            glEnableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        // Recompiled even when this upload has no split, so that geometry from an earlier split
        // upload does not linger.
        if (mesh.list2) {
            glNewList(mesh.list2, GL_COMPILE);
            if (parts)
                glTexCoord2s(1, 1);
            if (split > 0 && n > split)
                glDrawArrays(gl_primitive(vertex_type), split, n - split);
            glEndList();
        }
        if (parts)
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (use_texcoords)
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (use_normals)
            glDisableClientState(GL_NORMAL_ARRAY);
        if (use_colors)
            glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }

    // The layout follows the mesh's flags, as draw_list_draw reads it back.
    draw_list_layout l =
        draw_list_layout_for(n, vertex_type, mesh.has_colors, mesh.has_normals, mesh.has_texcoords, mesh.split);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    // Storage for texture coordinates comes on top of the rest: a mesh that
    // gains them is given storage anew.
    // A split mesh's layout changes with its split: it may need more room than before.
    if (draw_list_needs_storage(old_allocated, n) || mesh.has_texcoords != mesh.stored_texcoords ||
        l.total > mesh.stored_bytes) {
        // A null pointer allocates without filling. allocated is set to n itself, so it can also
        // shrink when the storage is remade for fewer vertices.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(l.total), nullptr, GL_STATIC_DRAW);
        mesh.allocated = n;
        mesh.stored_texcoords = mesh.has_texcoords;
        mesh.stored_bytes = l.total;
    }
    if (n > 0) {
        // Positions start at 0, so color_offset is also their size in bytes.
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(l.color_offset), vertices);
        // The source skips vertices that have no stored colour: for n 8 and split 4, 16 bytes are
        // copied from colors + 16.
        if (use_colors)
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(l.color_offset),
                            static_cast<GLsizeiptr>(l.normal_offset - l.color_offset),
                            colors + 4 * static_cast<size_t>(l.colored_from));
        if (use_normals)
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(l.normal_offset),
                            static_cast<GLsizeiptr>(static_cast<size_t>(n) * 3), normals);
        if (use_texcoords)
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(l.texcoord_offset),
                            static_cast<GLsizeiptr>(static_cast<size_t>(l.textured_to) * 2 * sizeof(int16_t)), texcoords);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void draw_list_draw(const draw_list& mesh, int vertex_type) {
    const int32_t whole[2] = {0, mesh.vertex_count};
    draw_list_draw_ranges(mesh, vertex_type, whole, 1);
}

void draw_list_draw_ranges(const draw_list& mesh, int vertex_type, const int32_t* ranges, int count) {
    if (!mesh.created)
        return;
    if (!mesh.buffer_mode) {
        const int32_t split = std::clamp(mesh.split, 0, mesh.vertex_count);
        // Without a second list in use the whole mesh sits in the first, so the ranges are not
        // consulted.
        if (split == 0 || !mesh.list2) {
            glCallList(mesh.list);
            return;
        }
        bool first = false, second = false;
        for (int i = 0; i < count; i++) {
            // With split 100, the range (90, 20) starts below 100 and ends at 110, so both lists
            // are called; (100, 10) needs just the second.
            first |= ranges[2 * i] < split && ranges[2 * i + 1] > 0;
            second |= ranges[2 * i] + ranges[2 * i + 1] > split && ranges[2 * i + 1] > 0;
        }
        if (first)
            glCallList(mesh.list);
        if (second)
            glCallList(mesh.list2);
        return;
    }
    if (mesh.vertex_count <= 0 || count <= 0)
        return;
    draw_list_layout l = draw_list_layout_for(mesh.vertex_count, vertex_type, mesh.has_colors, mesh.has_normals,
                                              mesh.has_texcoords, mesh.split);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, gl_vertex_type(vertex_type), 0, nullptr);
    // Vertex i's colour lies at color_offset + 4 (i - colored_from); only
    // vertices from colored_from on are drawn with the array.
    const intptr_t colors = static_cast<intptr_t>(l.color_offset) - 4 * static_cast<intptr_t>(l.colored_from);
    if (mesh.has_colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void*>(colors));
    }
    if (mesh.has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, reinterpret_cast<const void*>(l.normal_offset));
    }
    if (mesh.has_texcoords) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_SHORT, 0, reinterpret_cast<const void*>(l.texcoord_offset));
    }
    // The pointer calls above have captured the bound buffer, so the draws below still read from
    // it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Which arrays a part of a split mesh draws with: none but its own.
    const bool parts = l.colored_from > 0;
    int part = -1;  // 0: [0, split), 1: [split, n)
    // Changes state only when the part changes, and the starting value -1 makes the first call
    // count. The constant colour or texture coordinate stands in for the array that is switched
    // off.
    auto enter = [&](int p) {
        if (!parts || p == part)
            return;
        part = p;
        if (p == 0) {
            glDisableClientState(GL_COLOR_ARRAY);
            glColor4ub(255, 255, 255, 255);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        } else {
            glEnableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoord2s(1, 1);
        }
    };
    for (int i = 0; i < count; i++) {
        // first is clamped before the count so that their sum cannot pass the end: with 100
        // vertices, (90, 50) draws 90 to 99.
        const int32_t first = std::clamp(ranges[2 * i], 0, mesh.vertex_count);
        const int32_t n = std::clamp(ranges[2 * i + 1], 0, mesh.vertex_count - first);
        if (n <= 0)
            continue;
        if (!parts) {
            glDrawArrays(gl_primitive(vertex_type), first, n);
            continue;
        }
        // A range across the boundary is cut in two: with split 100, (90, 20) draws 10 vertices
        // from 90 as part 0 and 10 from 100 as part 1.
        const int32_t end = first + n, split = l.colored_from;
        if (first < split) {
            enter(0);
            glDrawArrays(gl_primitive(vertex_type), first, std::min(end, split) - first);
        }
        if (end > split) {
            enter(1);
            const int32_t from = std::max(first, split);
            glDrawArrays(gl_primitive(vertex_type), from, end - from);
        }
    }
    // Goes by the mesh's flags, not by the last part drawn; disabling an array that is already off
    // has no effect.
    if (mesh.has_texcoords)
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (mesh.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    if (mesh.has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}
