-- Sieve of Eratosthenes over an array of 2,000,000 flags, run several times;
-- prints the number of primes found.
local flags = {}
local n = 2000000
local count = 0
for _ = 1, 10 do
  for i = 2, n do
    flags[i] = 0
  end
  count = 0
  for i = 2, n do
    if flags[i] == 0 then
      count = count + 1
      for j = i * i, n, i do
        flags[j] = 1
      end
    end
  end
end
print(count)
