-- The bit-counting kernel for LuaJIT, with its bit library: the numbers stay
-- below 2^31, where its 32-bit operations agree with the 64-bit ones.
local band, rshift = bit.band, bit.rshift
local total = 0
for i = 0, 2999999 do
  local x = i
  while x ~= 0 do
    total = total + band(x, 1)
    x = rshift(x, 1)
  end
end
print(total)
