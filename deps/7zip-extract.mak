# Extraction-only 7z library (CreateObject export), built with MinGW from
# Debian's 7-Zip sources. Copied into CPP/7zip/Bundles/Format7zExtract as
# makefile.gcc by scripts/build-deps. The objects are those of that bundle's
# own MSVC makefile that the payload needs: the 7z handler with the LZMA and
# LZMA2 decoders, the x86 branch filter (BCJ), Copy and CRC-32, which is
# what cmake/payload-7z-options.txt packs. The other decoders and filters
# (PPMd, BZip2, Deflate, BCJ2, Delta, the other processors' branch filters)
# and AES with SHA-256 are left out: the library only ever opens the
# installer's own payload. QuietTerminate.cpp (the programs' own, copied in
# by scripts/build-deps) replaces libstdc++'s verbose terminate handler.
PROG = 7zxa
DEF_FILE = ../../Archive/Archive2.def
IS_MINGW = 1

LOCAL_FLAGS = -DZ7_EXTRACT_ONLY

COMMON_OBJS = \
  $O/CRC.o \
  $O/CrcReg.o \
  $O/IntToString.o \
  $O/MyString.o \
  $O/MyVector.o \
  $O/NewHandler.o \
  $O/StringConvert.o \
  $O/StringToInt.o \
  $O/Wildcard.o \

WIN_OBJS = \
  $O/PropVariant.o \
  $O/Synchronization.o \
  $O/System.o \

7ZIP_COMMON_OBJS = \
  $O/CreateCoder.o \
  $O/CWrappers.o \
  $O/InBuffer.o \
  $O/FilterCoder.o \
  $O/LimitedStreams.o \
  $O/MethodId.o \
  $O/MethodProps.o \
  $O/OutBuffer.o \
  $O/ProgressUtils.o \
  $O/PropId.o \
  $O/StreamBinder.o \
  $O/StreamObjects.o \
  $O/StreamUtils.o \
  $O/VirtThread.o \

AR_OBJS = \
  $O/ArchiveExports.o \
  $O/DllExports2.o \

AR_COMMON_OBJS = \
  $O/CoderMixer2.o \
  $O/HandlerOut.o \
  $O/ItemNameUtils.o \
  $O/OutStreamWithCRC.o \
  $O/ParseProperties.o \

7Z_OBJS = \
  $O/7zCompressionMode.o \
  $O/7zDecode.o \
  $O/7zExtract.o \
  $O/7zHandler.o \
  $O/7zHeader.o \
  $O/7zIn.o \
  $O/7zProperties.o \
  $O/7zRegister.o \

COMPRESS_OBJS = \
  $O/CodecExports.o \
  $O/BcjCoder.o \
  $O/BcjRegister.o \
  $O/CopyCoder.o \
  $O/CopyRegister.o \
  $O/Lzma2Decoder.o \
  $O/Lzma2Register.o \
  $O/LzmaDecoder.o \
  $O/LzmaRegister.o \

CRYPTO_OBJS = \

C_OBJS = \
  $O/7zCrc.o \
  $O/7zCrcOpt.o \
  $O/7zStream.o \
  $O/Alloc.o \
  $O/Bra86.o \
  $O/CpuArch.o \
  $O/Lzma2Dec.o \
  $O/Lzma2DecMt.o \
  $O/LzmaDec.o \
  $O/MtDec.o \
  $O/Threads.o \

OBJS = \
  $(C_OBJS) \
  $(COMMON_OBJS) \
  $(WIN_OBJS) \
  $(7ZIP_COMMON_OBJS) \
  $(AR_OBJS) \
  $(AR_COMMON_OBJS) \
  $(7Z_OBJS) \
  $(COMPRESS_OBJS) \
  $(CRYPTO_OBJS) \
  $O/resource.o \
  $O/QuietTerminate.o \

include ../../7zip_gcc.mak

$O/QuietTerminate.o: QuietTerminate.cpp
	$(CXX) $(CXXFLAGS) $<

# The C code where an extraction spends its time (the LZMA decoder, the
# branch filter, CRC-32) keeps 7-Zip's -O2; the rest of it only sets the
# decoding up or hands blocks between the threads: optimised for size
# (FLAGS_FLTO comes after 7-Zip's -O2).
$O/7zStream.o $O/Alloc.o $O/CpuArch.o $O/Lzma2DecMt.o $O/MtDec.o $O/Threads.o: FLAGS_FLTO += -Os
