// The tag library's view of an audio file as an ordered list of tags. Each file type keeps its tags
// in its own classes (an MP3's ID3v2, APE and ID3v1 tags, a FLAC file's comment block and picture
// blocks, an MP4's item list, a WMA's attributes), so the list and the pictures are gathered per type
// here; items go through the library's property interface, which names them the same in every type.
#include "av/tag_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "av/tag_keys.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

// Tells which library class the pointer of a TagSlot really has. The static_casts below rely on
// it, so a slot must be built with the matching kind; `whole` stands for file types reached only
// through the general Tag interface.
enum class TagKind { id3v2, ape, id3v1, xiph, mp4, info, asf, whole };

// The tag belongs to the open file. A slot must not be used after its TaggedFile is gone or after
// save has stripped that tag.
struct TagSlot {
  TagKind kind;
  TagLib::Tag* tag;
};

constexpr const char* kChangeFailed = "The tags in this file could not be changed.";

// The encoding is named because the library would otherwise take the bytes for Latin-1.
TagLib::String utf8(std::string_view text) { return TagLib::String(std::string(text), TagLib::String::UTF8); }
std::string text_of(const TagLib::String& text) { return text.to8Bit(true); }

// An open file of the tag library with the tags it holds.
class TaggedFile {
 public:
  // The detail of a failure: the system's text when the file cannot be opened, else what the
  // library could not do with it.
  static Result<std::unique_ptr<TaggedFile>> open(const fs::path& path, bool audio_properties) {
    // Opened once by hand only to get errno, as the library reports no reason when it cannot open
    // a file. The descriptor is closed again before the library opens the path itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    ::close(fd);
    // The constructor is private, which rules out std::make_unique.
    auto file = std::unique_ptr<TaggedFile>(new TaggedFile);
    file->ref_ = TagLib::FileRef(path.c_str(), audio_properties, TagLib::AudioProperties::Average);
    // A null file means that no type matched; a file that is there but not valid matched a type
    // and failed to parse.
    if (!file->ref_.file()) return fail("the tag reader does not know this kind of file");
    if (!file->ref_.file()->isValid()) return fail("the file is damaged or not what its name says");
    return file;
  }

  TagLib::File* file() const { return ref_.file(); }

  std::vector<TagSlot> tags() const {
    // Lists the tags the file has, in a fixed order per type, for example ID3v2, APE, ID3v1 for an
    // MP3. An empty list matters to apply_audio_tag_edit, which then adds a primary tag before it
    // sets fields.
    std::vector<TagSlot> out;
    TagLib::File* f = file();
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
      if (m->hasID3v2Tag()) out.push_back({TagKind::id3v2, m->ID3v2Tag()});
      if (m->hasAPETag()) out.push_back({TagKind::ape, m->APETag()});
      if (m->hasID3v1Tag()) out.push_back({TagKind::id3v1, m->ID3v1Tag()});
    } else if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
      // FLAC pictures live in blocks outside the comment. A file with pictures but no comment gets
      // an empty comment in memory, so that its pictures still have a slot to be counted and
      // removed through.
      if (fl->hasXiphComment() || !fl->pictureList().isEmpty()) out.push_back({TagKind::xiph, fl->xiphComment(true)});
      if (fl->hasID3v2Tag()) out.push_back({TagKind::id3v2, fl->ID3v2Tag()});
      if (fl->hasID3v1Tag()) out.push_back({TagKind::id3v1, fl->ID3v1Tag()});
    } else if (auto* v = dynamic_cast<TagLib::Ogg::Vorbis::File*>(f)) {
      // Vorbis, Opus and Speex files have a comment by format, so no check is needed here.
      out.push_back({TagKind::xiph, v->tag()});
    } else if (auto* o = dynamic_cast<TagLib::Ogg::Opus::File*>(f)) {
      out.push_back({TagKind::xiph, o->tag()});
    } else if (auto* s = dynamic_cast<TagLib::Ogg::Speex::File*>(f)) {
      out.push_back({TagKind::xiph, s->tag()});
    } else if (auto* of = dynamic_cast<TagLib::Ogg::FLAC::File*>(f)) {
      if (of->hasXiphComment()) out.push_back({TagKind::xiph, of->tag()});
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
      if (mp4->hasMP4Tag()) out.push_back({TagKind::mp4, mp4->tag()});
    } else if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
      if (w->hasID3v2Tag()) out.push_back({TagKind::id3v2, w->ID3v2Tag()});
      if (w->hasInfoTag()) out.push_back({TagKind::info, w->InfoTag()});
    } else if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) {
      if (a->hasID3v2Tag()) out.push_back({TagKind::id3v2, a->tag()});
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(f)) {
      out.push_back({TagKind::asf, asf->tag()});
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) {
      if (ape->hasAPETag()) out.push_back({TagKind::ape, ape->APETag()});
      if (ape->hasID3v1Tag()) out.push_back({TagKind::id3v1, ape->ID3v1Tag()});
    } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) {
      if (wv->hasAPETag()) out.push_back({TagKind::ape, wv->APETag()});
      if (wv->hasID3v1Tag()) out.push_back({TagKind::id3v1, wv->ID3v1Tag()});
    } else if (f->tag()) {
      out.push_back({TagKind::whole, f->tag()});
    }
    return out;
  }

  // A new empty tag of the file type's main kind, for a file that has none.
  std::optional<TagSlot> add_primary_tag() {
    // Passing true makes the library create the tag. The calls without it return an object the
    // library holds even when the file on disk has no such tag. Types for which tags() always
    // gives a slot are not handled here, as their list is never empty.
    TagLib::File* f = file();
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) return TagSlot{TagKind::id3v2, m->ID3v2Tag(true)};
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) return TagSlot{TagKind::xiph, fl->xiphComment(true)};
    if (auto* of = dynamic_cast<TagLib::Ogg::FLAC::File*>(f)) return TagSlot{TagKind::xiph, of->tag()};
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) return TagSlot{TagKind::mp4, mp4->tag()};
    if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) return TagSlot{TagKind::id3v2, w->ID3v2Tag()};
    if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) return TagSlot{TagKind::id3v2, a->tag()};
    if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) return TagSlot{TagKind::ape, ape->APETag(true)};
    if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) return TagSlot{TagKind::ape, wv->APETag(true)};
    return std::nullopt;
  }

  std::size_t picture_count(const TagSlot& slot) const {
    switch (slot.kind) {
      // Counts the attached picture frames by their frame ID.
      case TagKind::id3v2: return static_cast<TagLib::ID3v2::Tag*>(slot.tag)->frameList("APIC").size();
      case TagKind::xiph: {
        std::size_t n = static_cast<TagLib::Ogg::XiphComment*>(slot.tag)->pictureList().size();
        // A FLAC file can hold pictures in its own blocks as well as inside the comment, and both
        // are counted. remove_pictures must clear the same two places, or pictures would remain
        // after a removal.
        if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(file())) n += fl->pictureList().size();
        return n;
      }
      case TagKind::mp4: {
        auto* tag = static_cast<TagLib::MP4::Tag*>(slot.tag);
        return tag->contains("covr") ? tag->item("covr").toCoverArtList().size() : 0;
      }
      case TagKind::ape: return ape_picture_keys(slot).size();
      case TagKind::asf: return static_cast<TagLib::ASF::Tag*>(slot.tag)->attribute("WM/Picture").size();
      case TagKind::id3v1:
      case TagKind::info:
      case TagKind::whole: return 0;
    }
    return 0;
  }

  // Removes every picture of the tag. (Never through a copy of the library's picture lists: a copy
  // of a list that owns its pictures deletes them again.)
  void remove_pictures(const TagSlot& slot) {
    switch (slot.kind) {
      case TagKind::id3v2: static_cast<TagLib::ID3v2::Tag*>(slot.tag)->removeFrames("APIC"); return;
      case TagKind::xiph:
        static_cast<TagLib::Ogg::XiphComment*>(slot.tag)->removeAllPictures();
        if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(file())) fl->removePictures();
        return;
      case TagKind::mp4: static_cast<TagLib::MP4::Tag*>(slot.tag)->removeItem("covr"); return;
      case TagKind::ape:
        // The keys come as a list of their own, so removing items does not disturb the loop.
        for (const auto& key : ape_picture_keys(slot)) static_cast<TagLib::APE::Tag*>(slot.tag)->removeItem(key);
        return;
      case TagKind::asf: static_cast<TagLib::ASF::Tag*>(slot.tag)->removeItem("WM/Picture"); return;
      case TagKind::id3v1:
      case TagKind::info:
      case TagKind::whole: return;
    }
  }

  // Whether the tag holds an item of any kind (also those the property names do not reach).
  static bool holds_items(const TagSlot& slot) {
    // The general isEmpty looks only at a few common fields such as title and artist, so a tag of
    // unknown class is asked for its properties instead.
    if (slot.kind == TagKind::whole) return !slot.tag->properties().isEmpty();
    return !slot.tag->isEmpty();
  }

  // Removes everything a tag holds, pictures included, in memory.
  void empty_tag(const TagSlot& slot) {
    // Goes through each class's own items, because clearing the properties would leave items that
    // have no property name. Nothing reaches the file until save.
    switch (slot.kind) {
      case TagKind::id3v2: {
        auto* tag = static_cast<TagLib::ID3v2::Tag*>(slot.tag);
        // Plain pointers: a copy of the library's list would own (and delete) the frames too.
        const std::vector<TagLib::ID3v2::Frame*> frames(tag->frameList().begin(), tag->frameList().end());
        // removeFrame deletes the frame and changes the library's list, which is why the loop runs
        // over the pointers gathered beforehand.
        for (auto* frame : frames) tag->removeFrame(frame);
        return;
      }
      case TagKind::xiph: {
        auto* comment = static_cast<TagLib::Ogg::XiphComment*>(slot.tag);
        comment->removeAllFields();
        // Removing the fields leaves the pictures in place, so they are cleared separately,
        // including the blocks of a FLAC file.
        remove_pictures(slot);
        return;
      }
      case TagKind::mp4: {
        auto* tag = static_cast<TagLib::MP4::Tag*>(slot.tag);
        // A copy of the map, since removeItem changes the original during the loop. The APE, ASF
        // and INFO cases below do the same.
        const auto items = tag->itemMap();
        for (const auto& item : items) tag->removeItem(item.first);
        return;
      }
      case TagKind::ape: {
        auto* tag = static_cast<TagLib::APE::Tag*>(slot.tag);
        const auto items = tag->itemListMap();
        for (const auto& item : items) tag->removeItem(item.first);
        return;
      }
      case TagKind::asf: {
        auto* tag = static_cast<TagLib::ASF::Tag*>(slot.tag);
        const auto attributes = tag->attributeListMap();
        for (const auto& a : attributes) tag->removeItem(a.first);
        // ASF keeps these five texts apart from the attribute list, so the loop above does not
        // reach them.
        tag->setTitle(TagLib::String());
        tag->setArtist(TagLib::String());
        tag->setCopyright(TagLib::String());
        tag->setComment(TagLib::String());
        tag->setRating(TagLib::String());
        return;
      }
      case TagKind::info: {
        auto* tag = static_cast<TagLib::RIFF::Info::Tag*>(slot.tag);
        const auto fields = tag->fieldListMap();
        for (const auto& field : fields) tag->removeField(field.first);
        return;
      }
      case TagKind::id3v1:
      // Setting an empty map clears the fields the general interface knows; for ID3v1 those are
      // all it can hold apart from its fixed layout.
      case TagKind::whole: slot.tag->setProperties(TagLib::PropertyMap()); return;
    }
  }

  // Writes the tags held in memory; a tag left with no item and no picture is removed from the file.
  bool save(const std::vector<TagSlot>& slots) {
    // How a tag gets removed depends on the type: MP3 and WAV take a mask of the tags to write and
    // strip the others, MP4 has its own strip call, and FLAC, APE and WavPack drop tags in memory
    // first and then reach the common save at the end.
    TagLib::File* f = file();
    // True if a slot of this kind still holds an item or a picture. A kind with no slot counts as
    // not kept.
    auto kept = [&](TagKind kind) {
      for (const auto& s : slots)
        if (s.kind == kind && (holds_items(s) || picture_count(s) > 0)) return true;
      return false;
    };
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
      // With ID3v2 and ID3v1 kept, both bits are set and an APE tag is stripped; with nothing kept
      // the mask is 0 and all three go.
      int mask = 0;
      if (kept(TagKind::id3v2)) mask |= TagLib::MPEG::File::ID3v2;
      if (kept(TagKind::ape)) mask |= TagLib::MPEG::File::APE;
      if (kept(TagKind::id3v1)) mask |= TagLib::MPEG::File::ID3v1;
      // An ID3v2.3 tag is written as 2.3 again, because many players do not read 2.4, which is
      // used otherwise. DoNotDuplicate stops the library from copying fields between ID3v2 and
      // ID3v1, which could bring back a tag that was emptied.
      const bool v3 = m->hasID3v2Tag() && m->ID3v2Tag()->header()->majorVersion() == 3;
      return m->save(mask, TagLib::File::StripOthers, v3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f); mp4 && !kept(TagKind::mp4)) return mp4->strip();
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
      // Both kinds are checked before strip runs, because strip frees the tag objects that the
      // slots point to. The save at the end then writes the file without them.
      int strip = 0;
      if (!kept(TagKind::id3v2)) strip |= TagLib::FLAC::File::ID3v2;
      if (!kept(TagKind::id3v1)) strip |= TagLib::FLAC::File::ID3v1;
      if (strip) fl->strip(strip);
    }
    if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
      int mask = 0;
      if (kept(TagKind::id3v2)) mask |= TagLib::RIFF::WAV::File::ID3v2;
      if (kept(TagKind::info)) mask |= TagLib::RIFF::WAV::File::Info;
      return w->save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(mask), TagLib::File::StripOthers);
    }
    if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) {
      int strip = 0;
      if (!kept(TagKind::ape)) strip |= TagLib::APE::File::APE;
      if (!kept(TagKind::id3v1)) strip |= TagLib::APE::File::ID3v1;
      if (strip) ape->strip(strip);
    }
    if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) {
      int strip = 0;
      if (!kept(TagKind::ape)) strip |= TagLib::WavPack::File::APE;
      if (!kept(TagKind::id3v1)) strip |= TagLib::WavPack::File::ID3v1;
      if (strip) wv->strip(strip);
    }
    return f->save();
  }

  // The library falls back to reading when it may not write, so a successful open does not prove
  // that saving can work.
  bool read_only() const { return file()->readOnly(); }

 private:
  TaggedFile() = default;

  static std::vector<TagLib::String> ape_picture_keys(const TagSlot& slot) {
    // Picks binary items whose key starts with "Cover Art", such as "Cover Art (Front)", in any
    // letter case. A text item with such a key is not a picture.
    std::vector<TagLib::String> keys;
    for (const auto& [key, item] : static_cast<TagLib::APE::Tag*>(slot.tag)->itemListMap())
      if (item.type() == TagLib::APE::Item::Binary && key.upper().startsWith("COVER ART")) keys.push_back(key);
    return keys;
  }

  TagLib::FileRef ref_;
};

Status write_tags(TaggedFile& file, const std::vector<TagSlot>& slots) {
  // Checked before saving so that missing write access gets its own message.
  if (file.read_only()) return fail(fmt::format("{}\nthe copy cannot be written", kChangeFailed));
  if (!file.save(slots)) return fail(fmt::format("{}\nthe tag writer could not save the tags", kChangeFailed));
  return {};
}

void remove_property(const TagSlot& slot, const TagLib::String& property) {
  // setProperties replaces the whole set, so the current properties are read, changed and put
  // back; passing a smaller map would remove the other fields. A tag without the property is left
  // untouched.
  TagLib::PropertyMap properties = slot.tag->properties();
  if (!properties.contains(property)) return;
  properties.erase(property);
  slot.tag->setProperties(properties);
}

// Inserts one text item, replacing what the key held; false when this kind of tag cannot hold it.
bool insert_property(const TagSlot& slot, const TagLib::String& property, const TagLib::String& value) {
  TagLib::PropertyMap properties = slot.tag->properties();
  properties.replace(property, TagLib::StringList(value));
  const TagLib::PropertyMap refused = slot.tag->setProperties(properties);
  return !refused.contains(property);
}

}  // namespace

// Reports one entry per tag, in the order of tags(), and the stream's figures once for the file.
Result<AudioTagReport> read_audio_tags(const fs::path& path) {
  auto opened = TaggedFile::open(path, true);
  if (!opened) return opened.take_error();
  TaggedFile& file = **opened;
  AudioTagReport report;
  for (const TagSlot& slot : file.tags()) {
    AudioTag tag;
    tag.pictures = file.picture_count(slot);
    for (const auto& [property, values] : slot.tag->properties()) {
      if (values.isEmpty()) continue;
      // Only the first value is reported: an artist field with the values A and B shows as A.
      tag.items.push_back({tag_key_of_property(text_of(property)), text_of(values.front())});
    }
    report.tags.push_back(std::move(tag));
  }
  if (const TagLib::AudioProperties* audio = file.file()->audioProperties()) {
    // Zero means that the library could not tell, so the field stays unset.
    if (audio->bitrate() > 0) report.bitrate_kbps = audio->bitrate();
    int depth = 0;
    TagLib::File* f = file.file();
    // The general audio properties have no sample depth, so each type that has one is asked
    // through its own class. For the other types depth stays 0 and is not reported.
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f); fl && fl->audioProperties()) depth = fl->audioProperties()->bitsPerSample();
    else if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f); w && w->audioProperties()) depth = w->audioProperties()->bitsPerSample();
    else if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f); a && a->audioProperties()) depth = a->audioProperties()->bitsPerSample();
    else if (auto* m = dynamic_cast<TagLib::MP4::File*>(f); m && m->audioProperties()) depth = m->audioProperties()->bitsPerSample();
    else if (auto* s = dynamic_cast<TagLib::ASF::File*>(f); s && s->audioProperties()) depth = s->audioProperties()->bitsPerSample();
    else if (auto* ape = dynamic_cast<TagLib::APE::File*>(f); ape && ape->audioProperties()) depth = ape->audioProperties()->bitsPerSample();
    else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f); wv && wv->audioProperties()) depth = wv->audioProperties()->bitsPerSample();
    if (depth > 0) report.bits_per_sample = depth;
  }
  return report;
}

// Skips the audio properties, which are not needed to tell whether the file opens.
bool audio_tags_readable(const fs::path& path) { return TaggedFile::open(path, false).ok(); }

// Works in up to two passes over the file: remove_all empties and saves it, then a fresh open
// applies the single removals, the pictures and the new values, and saves once more.
Status apply_audio_tag_edit(const fs::path& copy, const AudioTagEdit& edit) {
  auto reopen = [&]() -> Result<std::unique_ptr<TaggedFile>> {
    auto opened = TaggedFile::open(copy, false);
    if (!opened) return fail(fmt::format("{}\n{}", kChangeFailed, opened.error()));
    return opened;
  };

  // Saved and opened again before anything is set, since saving can free the tags behind the
  // slots. An MP3 with only an ID3v1 tag comes back with no tags, so new fields go into a new
  // ID3v2 tag.
  if (edit.remove_all) {
    auto opened = reopen();
    if (!opened) return opened.take_error();
    const auto slots = (*opened)->tags();
    for (const auto& slot : slots) (*opened)->empty_tag(slot);
    if (auto saved = write_tags(**opened, slots); !saved) return saved;
  }

  auto opened = reopen();
  if (!opened) return opened.take_error();
  TaggedFile& file = **opened;
  std::vector<TagSlot> slots = file.tags();
  bool changed = false;
  for (const auto& slot : slots) {
    for (const auto& property : edit.remove) remove_property(slot, utf8(property));
    // Counts as a change even if no tag held the property, so the file is written anyway.
    if (!edit.remove.empty()) changed = true;
    if (edit.remove_pictures) {
      file.remove_pictures(slot);
      changed = true;
    }
  }
  if (!edit.set.empty()) {
    // Only setting fields adds a tag; an edit that just removes things never creates one.
    if (slots.empty())
      if (auto added = file.add_primary_tag()) slots.push_back(*added);
    // Each field is offered to every tag, and one that takes it is enough. On an MP3 with ID3v2
    // and ID3v1, a composer is refused by ID3v1 but stored in ID3v2, which counts as accepted.
    for (const auto& [key, value] : edit.set) {
      const auto property = property_of_tag_key(key);
      bool accepted = false;
      for (const auto& slot : slots) {
        // A key with no property name leaves accepted false, so it ends in the error below.
        if (!property) break;
        // An empty value means removal, which succeeds even where the field was not present.
        if (value.empty()) {
          remove_property(slot, utf8(*property));
          accepted = true;
        } else if (insert_property(slot, utf8(*property), utf8(value))) {
          accepted = true;
        }
      }
      // Returns before this pass is written, so none of its changes reach the file; a remove_all
      // saved earlier stays.
      if (!accepted) return fail(fmt::format("This file cannot hold the field \"{}\".", item_key_label(key)));
    }
  } else if (!changed) {
    // With nothing left to do, the file is not rewritten.
    return {};
  }
  return write_tags(file, slots);
}

}  // namespace quorla
