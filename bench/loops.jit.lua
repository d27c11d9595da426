-- The nested counting loops for LuaJIT, with its bit library's and: the sums
-- stay below 2^31, where it agrees with the 64-bit one.
local band = bit.band
local s = 0
for i = 0, 11999 do
  for j = 0, 11999 do
    s = band(s + i * j, 1048575)
  end
end
print(s)
